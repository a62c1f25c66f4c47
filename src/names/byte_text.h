// Byte strings as the name store's trace lines show them: each byte in lower-case hexadecimal
// without a leading zero, each followed by one space ("0 1f ab "). Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace norvex::daemon {

std::string byteText(std::span<const std::uint8_t> bytes);

} // namespace norvex::daemon
