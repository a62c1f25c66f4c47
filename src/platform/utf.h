// Standard UTF-8 <-> UTF-16 conversion, as the operating system's interfaces need it: a
// surrogate pair becomes one four-byte sequence and back. (The stored-name conversions of
// text.h differ on purpose; they encode each 16-bit unit on its own.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// Invalid UTF-16 (a lone surrogate) gives nullopt.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// For text shown to people (log records): a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8Lossy(std::u16string_view text);
// Invalid UTF-8 (bad lead or continuation byte, a cut sequence, an overlong form, a surrogate
// code point, a value above U+10FFFF) gives nullopt.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);

} // namespace norvex::daemon
