/*
 * Matches a file name against a ';'-separated list of wildcard patterns, trying each trimmed
 * pattern with wildcardMatch and answering TRUE at the first match.
 */
#include "platform/win32/shell.h"

#include "platform/win32/wildcard.h"

#include <string_view>

using namespace norvex::daemon;

BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec) {
  if (pszFile == nullptr || pszSpec == nullptr) {
    return FALSE;
  }
  std::u16string_view name(pszFile);
  std::u16string_view specs(pszSpec);
  while (!specs.empty()) {
    // A spec such as " *.txt ; *.md" yields "*.txt" and then "*.md". An empty piece, as between
    // ";;", is skipped rather than matched, and the last piece ends the loop by leaving specs
    // empty.
    std::size_t end = specs.find(u';');
    std::u16string_view pattern = specs.substr(0, end);
    specs = end == std::u16string_view::npos ? std::u16string_view() : specs.substr(end + 1);
    while (!pattern.empty() && pattern.front() == u' ') {
      pattern.remove_prefix(1);
    }
    while (!pattern.empty() && pattern.back() == u' ') {
      pattern.remove_suffix(1);
    }
    if (!pattern.empty() && wildcardMatch(name, pattern)) {
      return TRUE;
    }
  }
  return FALSE;
}
