// Offset, size and chunk arithmetic of storage transfers. Pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace norvex::daemon {

// The encrypted file transforms at most this many bytes per cipher call.
inline constexpr std::uint64_t encryptedChunkSize = 65'536;
// A storage file is read and written in system calls of at most this many bytes.
inline constexpr std::uint64_t sysCallChunkSize = 100'000;

constexpr std::uint64_t nextChunk(std::uint64_t remaining, std::uint64_t limit) { return std::min(remaining, limit); }

// The first page of a storage file: the system writes a dirty page back as one unit, so bytes
// in it never reach the disk without the IV header that starts it.
inline constexpr std::uint64_t headerPageSize = 4096;

// Must a header that is not yet durable be flushed before a write that ends at physical offset
// `physicalEnd`? Only bytes beyond the header's page can reach the disk without it.
constexpr bool needsDurableHeader(std::uint64_t physicalEnd) { return physicalEnd > headerPageSize; }

// The size a user sees: the storage size minus the header, 0 for a storage file that is shorter
// than the header or whose size is unknown (negative).
constexpr std::uint64_t logicalSize(std::int64_t physicalSize, std::uint64_t headerSize) {
  if (physicalSize < 0 || static_cast<std::uint64_t>(physicalSize) < headerSize) {
    return 0;
  }
  return static_cast<std::uint64_t>(physicalSize) - headerSize;
}

// The storage offset of logical offset `logical`; none when it is not a valid file offset
// (above the largest signed 64-bit value), which would otherwise wrap into the header.
constexpr std::optional<std::uint64_t> physicalOffset(std::uint64_t logical, std::uint64_t headerSize) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (headerSize > largest || logical > largest - headerSize) {
    return std::nullopt;
  }
  return logical + headerSize;
}

} // namespace norvex::daemon
