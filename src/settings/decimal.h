// Decimal text to a signed 64-bit number, as the standard library's string-to-long-long
// conversion in base 10 (std::stoll) reads it, with the messages that the daemon reports for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvex::daemon {

// Leading white space (space, tab, line feed, vertical tab, form feed, carriage return) is
// skipped, one optional sign is accepted, the digits that follow are taken and anything after them
// is ignored. No digit at all throws std::invalid_argument "invalid stoll argument"; a value outside
// the signed 64-bit range throws std::out_of_range "stoll argument out of range". (libstdc++'s own
// std::stoll says only "stoll" for both.)
std::int64_t parseDecimal(std::u16string_view text);
std::int64_t parseDecimal(std::string_view text);

} // namespace norvex::daemon
