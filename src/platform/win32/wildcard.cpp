/*
 * Matches Windows wildcard patterns against names, ignoring case through a locale-free
 * upper-casing of single UTF-16 units. globMatch makes one pass that backtracks only to the latest
 * '*'. wildcardMatch adds a retry that drops a trailing ".*" for names that have no dot.
 */
#include "platform/win32/wildcard.h"

namespace norvex::daemon {

// Lower-case units become upper case by subtracting 0x20, e.g. 0x61 'a' becomes 0x41 'A'; the
// units excluded inside these ranges come back unchanged.
char16_t foldCase(char16_t unit) {
  if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) ||
      (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) || (unit >= 0x430 && unit <= 0x44F)) {
    return static_cast<char16_t>(unit - 0x20);
  }
  if (unit >= 0x450 && unit <= 0x45F) {
    return static_cast<char16_t>(unit - 0x50);
  }
  if (unit >= 0x100 && unit <= 0x17F && unit != 0x130 && unit != 0x131 && unit != 0x138 && unit != 0x149 &&
      unit != 0x17F) {
    // Latin Extended-A pairs upper/lower on even/odd units, shifted by one after U+0138.
    bool shifted = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
    // e.g. 0x101 (odd, unshifted) becomes 0x100, while 0x13A (even, in a shifted run) becomes
    // 0x139.
    bool lower = shifted ? (unit % 2 == 0) : (unit % 2 == 1);
    return lower ? static_cast<char16_t>(unit - 1) : unit;
  }
  return unit;
}

namespace {

bool globMatch(std::u16string_view name, std::u16string_view pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starAt = std::u16string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::u16string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') {
    ++p;
  }
  return p == pattern.size();
}

} // namespace

bool wildcardMatch(std::u16string_view name, std::u16string_view pattern) {
  if (globMatch(name, pattern)) {
    return true;
  }
  // e.g. "readme" against "readme.*" fails the first match but passes as "readme".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
      name.find(u'.') == std::u16string_view::npos) {
    return globMatch(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

bool hasWildcards(std::u16string_view pattern) { return pattern.find_first_of(u"*?") != std::u16string_view::npos; }

} // namespace norvex::daemon
