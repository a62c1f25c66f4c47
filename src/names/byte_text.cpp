/*
 * Renders bytes as space-terminated hex and drops the high digit of bytes below 0x10.
 */
#include "names/byte_text.h"

namespace norvex::daemon {

std::string byteText(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    // 0x0A gives "a ", while 0xAB gives "ab ".
    if (byte >= 0x10) {
      text += digits[byte >> 4];
    }
    text += digits[byte & 0x0F];
    text += ' ';
  }
  return text;
}

} // namespace norvex::daemon
