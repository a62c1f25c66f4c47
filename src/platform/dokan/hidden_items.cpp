/*
 * Looks only at the component after the last backslash: exactly ".fuse_hidden" followed by 16
 * lowercase hex digits, so ".fuse_hidden0123456789abcdef" matches while uppercase digits or a
 * shorter suffix do not.
 */
#include "platform/dokan/hidden_items.h"

namespace norvex::daemon {

bool isHiddenItemPath(std::u16string_view path) {
  constexpr std::u16string_view prefix = u".fuse_hidden";
  constexpr std::size_t digits = 16;
  const std::size_t slash = path.find_last_of(u'\\');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.size() != prefix.size() + digits || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (const char16_t c : name.substr(prefix.size())) {
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    if (!hex) {
      return false;
    }
  }
  return true;
}

} // namespace norvex::daemon
