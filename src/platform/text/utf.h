// Standard UTF-8 <-> UTF-16 conversion, as the operating system's interfaces need it: a
// surrogate pair becomes one four-byte sequence and back. (The stored-name conversions of
// text.h differ on purpose; they encode each 16-bit unit on its own.)
#pragma once

#include <cstddef>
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

// The code point of the UTF-8 sequence that starts at text[at] (at < text.size()) and the
// sequence's length; 0, with `codePoint` untouched, when no valid sequence starts there (the
// faults utf8ToUtf16 refuses). Shared with the lenient readers (the environment), which put U+FFFD
// for each byte it refuses.
std::size_t decodeUtf8Sequence(std::string_view text, std::size_t at, char32_t& codePoint);

// Appends a code point (at most U+10FFFF, no surrogate) as one unit or a surrogate pair, to any
// 16-bit string (a secret one too: nothing is built on the side).
template <class String> void appendUtf16(String& out, char32_t codePoint) {
  if (codePoint >= 0x10000) {
    codePoint -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
    out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  } else {
    out += static_cast<char16_t>(codePoint);
  }
}

} // namespace norvex::daemon
