// Counter-mode arithmetic of the content cipher: which 16-byte block holds a byte offset, how
// many keystream bytes of that block lie before it, and how the block index is stored after the
// 8-byte nonce. Pure functions; the stored form is part of the storage format and never changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvex::daemon {

inline constexpr std::size_t aesBlockSize = 16;

constexpr std::uint64_t counterBlockIndex(std::uint64_t offset) { return offset / aesBlockSize; }

// Keystream bytes of the first block that a transform starting at `offset` must skip.
constexpr std::size_t keystreamSkip(std::uint64_t offset) { return static_cast<std::size_t>(offset % aesBlockSize); }

// Writes `blockIndex` as an unsigned 64-bit big-endian number into out[0..7], so that the
// cipher's big-endian increment of the whole counter block walks the file's blocks in order.
constexpr void storeBlockIndex(unsigned char* out, std::uint64_t blockIndex) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(blockIndex & 0xFF);
    blockIndex >>= 8;
  }
}

} // namespace norvex::daemon
