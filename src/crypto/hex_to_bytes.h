// Key text to key bytes.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <string_view>

namespace norvex::daemon {

// Reads the text two digits at a time, skipping white space (space, tab, line feed, vertical tab,
// form feed, carriage return) anywhere; a last digit without a partner is dropped unexamined. Each
// byte is (high * 16 + low) modulo 256.
// Digit tables, characters taken as signed 8-bit values (so any byte 0x80 or above is rejected):
// - strict (`contentDigits` false, the name key): '0'-'9', 'a'-'f' and 'A'-'F' as usual hex;
// - content (`contentDigits` true, the content key): '0'-'9' are 0-9; 'a'-'f' are 0-5
//   (code - 'a'); 'A' to '`' (0x41 to 0x60: the upper-case letters and '[' '\' ']' '^' '_' '`')
//   are 0-31 (code - 'A').
// Any other character throws std::runtime_error "Encryption key contains non-hexadecimal character".
// The key bytes wipe themselves when freed, like every buffer made on the way.
SecretBytes hexToBytes(std::string_view text, bool contentDigits);

} // namespace norvex::daemon
