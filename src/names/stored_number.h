// The name number at the start of a stored name, read the way a base-10 string-to-unsigned-long
// conversion with a 32-bit unsigned long reads it: leading white space and one sign are skipped,
// the leading digits count, anything after them is ignored, and a minus sign negates modulo 2^32.
// Stored names must decode alike on every platform, so the width is fixed here rather than left to
// the platform's unsigned long. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvex::daemon {

// Throws std::invalid_argument "invalid stoul argument" when no digit follows, and
// std::out_of_range "stoul argument out of range" when the digits exceed 4,294,967,295.
std::uint32_t parseStoredNumber(std::string_view storedName);

} // namespace norvex::daemon
