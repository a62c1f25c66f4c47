// The content and name encryption methods, and the key and IV lengths of each: the single
// source of every key, IV and header length in the daemon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace norvex::daemon {

enum class EncryptionMethod : std::uint32_t {
  None = 0,
  AES_CTR_128 = 1,
  AES_CTR_256 = 2,
  AES_GCM_256 = 3, // names only; never chosen through the settings
};

// The content methods as the settings and the controlling application name them.
inline constexpr char methodAesCtr128[] = "AES_CTR_128";
inline constexpr char methodAesCtr256[] = "AES_CTR_256";

inline constexpr std::array<std::size_t, 4> keyLengths{0, 16, 32, 32};
inline constexpr std::array<std::size_t, 4> ivLengths{0, 8, 8, 12};

// 0 for a value outside the enumeration.
constexpr std::size_t keyLength(EncryptionMethod method) {
  const auto index = static_cast<std::size_t>(method);
  return index < keyLengths.size() ? keyLengths[index] : 0;
}
constexpr std::size_t ivLength(EncryptionMethod method) {
  const auto index = static_cast<std::size_t>(method);
  return index < ivLengths.size() ? ivLengths[index] : 0;
}

} // namespace norvex::daemon
