// One record of the `.iv_list` file, byte for byte: number (u32 LE), SHA-256 of the plain name
// (32), IV (12), length of the encrypted name (u32 LE), encrypted name (length bytes, no tag).
// Records follow one another with no header, trailer or padding. Pure functions, no state.
#pragma once

#include "crypto/encryption_method.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvex::daemon {

using NameChecksum = std::array<std::uint8_t, 32>;
using NameIv = std::array<std::uint8_t, ivLength(EncryptionMethod::AES_GCM_256)>;

namespace nameRecord {
inline constexpr std::size_t numberOffset = 0;
inline constexpr std::size_t checksumOffset = numberOffset + 4;
inline constexpr std::size_t ivOffset = checksumOffset + std::tuple_size_v<NameChecksum>;
inline constexpr std::size_t lengthOffset = ivOffset + std::tuple_size_v<NameIv>;
inline constexpr std::size_t headerSize = lengthOffset + 4;

constexpr std::size_t recordSize(std::size_t encryptedLength) { return headerSize + encryptedLength; }
} // namespace nameRecord

// A record as read from the file; `encrypted` points into the buffer it was parsed from.
struct NameRecordView {
  std::uint32_t number;
  std::span<const std::uint8_t, std::tuple_size_v<NameChecksum>> checksum;
  std::span<const std::uint8_t, std::tuple_size_v<NameIv>> iv;
  std::span<const std::uint8_t> encrypted;
};

// Appends the bytes of one record to `out`.
void appendNameRecord(std::vector<std::uint8_t>& out, std::uint32_t number, const NameChecksum& checksum,
                      const NameIv& iv, std::span<const std::uint8_t> encrypted);

// The record that starts at `offset` of `bytes`; nullopt when what is left there does not hold a
// whole record (a cut header, or a length field larger than the rest of the buffer).
std::optional<NameRecordView> readNameRecord(std::span<const std::uint8_t> bytes, std::size_t offset);

} // namespace norvex::daemon
