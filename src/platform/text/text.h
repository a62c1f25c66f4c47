// Text conversions between narrow, UTF-8 and wide (UTF-16) strings, as the daemon's stored names
// need them. "Stored UTF-8" is the byte form the names take in the name list and the storage
// folder (the daemon's other narrow texts use it too, so both agree). It differs on purpose from
// the standard conversions of utf.h: `toStoredUtf8` encodes each 16-bit unit on its own, so a
// surrogate pair becomes two three-byte sequences, and `fromStoredUtf8` accepts overlong forms
// and encoded surrogates, so every `toStoredUtf8` result converts back.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <string>
#include <string_view>

namespace norvex::daemon {

// Each byte becomes the code unit of the same value (the "C" locale's multibyte conversion). Meant
// for ASCII text: variable names, the crash pipe path, fixed names.
std::u16string toWide(std::string_view text);

// Each 16-bit unit on its own: below 0x80 one byte, below 0x800 two bytes, otherwise three bytes.
// U+1F600, held as D83D DE00, becomes ED A0 BD ED B8 80. Cannot fail.
std::string toStoredUtf8(std::u16string_view text);
// The same, for secret text (the key): the result wipes itself when freed.
SecretString toStoredUtf8Secret(std::u16string_view text);

// Decodes sequences of one to six bytes; overlong forms and encoded surrogates are accepted. A
// value above 0xFFFF becomes a surrogate pair. Throws std::range_error "bad conversion" on a
// continuation byte where a sequence should start, a missing continuation byte, a sequence cut off
// at the end, a lead byte 0xFE or 0xFF, or a value above 0x10FFFF.
std::u16string fromStoredUtf8(const std::string& text);

} // namespace norvex::daemon
