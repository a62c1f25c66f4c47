/*
 * Checks the helpers that place a plaintext offset on the CTR counter: a block index is stored as
 * eight big-endian bytes, and an offset splits into a 16-byte block number and a count of
 * keystream bytes to skip inside that block.
 */
#include "crypto/counter_block.h"

#include <gtest/gtest.h>

#include <array>

namespace norvex::daemon {
namespace {

TEST(CounterBlock, BlockIndexIsStoredBigEndian) {
  struct Case {
    std::uint64_t index;
    std::array<unsigned char, 8> bytes;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0, 0, 0, 0, 1}},
      {256, {0, 0, 0, 0, 0, 0, 1, 0}},
      {0x0102030405060708ULL, {1, 2, 3, 4, 5, 6, 7, 8}},
      {~0ULL, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    std::array<unsigned char, 8> out{};
    // Prefilled with 0xAA so that any byte the store fails to write shows up, even for index 0
    // whose expected bytes are all zero.
    out.fill(0xAA);
    storeBlockIndex(out.data(), c.index);
    EXPECT_EQ(out, c.bytes) << c.index;
  }
}

TEST(CounterBlock, OffsetSplitsIntoBlockAndSkip) {
  struct Case {
    std::uint64_t offset, block;
    std::size_t skip;
  };
  // 17 falls in block 1 with 1 byte to skip; the largest offset lands in the last block, ~0 / 16,
  // with 15 to skip.
  const Case cases[] = {{0, 0, 0}, {15, 0, 15}, {16, 1, 0}, {17, 1, 1}, {4096, 256, 0}, {~0ULL, ~0ULL / 16, 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(counterBlockIndex(c.offset), c.block) << c.offset;
    EXPECT_EQ(keystreamSkip(c.offset), c.skip) << c.offset;
  }
}

} // namespace
} // namespace norvex::daemon
