/*
 * Hashes the mount text one byte at a time, low byte of each UTF-16 unit first, and keeps the low
 * 32 bits.
 */
#include "driver/volume_serial.h"

#include <cstdint>

namespace norvex::daemon {

DWORD volumeSerialNumber(std::u16string_view mount) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  const auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001B3ULL;
  };
  for (const char16_t unit : mount) {
    mix(static_cast<std::uint8_t>(unit & 0xFF));
    mix(static_cast<std::uint8_t>(unit >> 8));
  }
  return static_cast<DWORD>(hash);
}

} // namespace norvex::daemon
