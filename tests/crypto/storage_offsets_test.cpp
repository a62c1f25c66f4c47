/*
 * Pins the offset arithmetic between a logical file and its storage file: how far one step may go,
 * the logical size left after the header, and where a logical offset lands past the header without
 * overflow.
 */
#include "crypto/storage_offsets.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

TEST(StorageOffsets, ChunksNeverExceedTheLimit) {
  // A request of 250,000 is cut to 100,000, while 50,000 passes as is.
  EXPECT_EQ(nextChunk(250'000, sysCallChunkSize), 100'000u);
  EXPECT_EQ(nextChunk(50'000, sysCallChunkSize), 50'000u);
  // 200,000 less three 65,536-byte steps leaves 3,392, which passes whole.
  EXPECT_EQ(nextChunk(200'000 - 3 * 65'536, encryptedChunkSize), 3'392u);
  EXPECT_EQ(nextChunk(0, encryptedChunkSize), 0u);
}

TEST(StorageOffsets, LogicalSizeIsStorageSizeLessHeader) {
  struct Case {
    std::int64_t physical;
    std::uint64_t header, logical;
  };
  // A storage size at or below the header, or -1 for unknown, gives 0 instead of wrapping.
  const Case cases[] = {{8, 8, 0}, {5, 8, 0}, {0, 8, 0}, {-1, 8, 0}, {13, 8, 5}, {100'008, 8, 100'000}, {7, 0, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(logicalSize(c.physical, c.header), c.logical) << c.physical << " - " << c.header;
  }
}

TEST(StorageOffsets, PhysicalOffsetNeverWrapsIntoTheHeader) {
  constexpr std::uint64_t largest = 0x7FFF'FFFF'FFFF'FFFFULL;
  EXPECT_EQ(physicalOffset(0, 8), 8u);
  EXPECT_EQ(physicalOffset(70'000, 8), 70'008u);
  EXPECT_EQ(physicalOffset(largest - 8, 8), largest);
  EXPECT_EQ(physicalOffset(largest - 7, 8), std::nullopt);
  // ~0 - 3 plus 8 would wrap round to 4, inside the header, so it must fail.
  EXPECT_EQ(physicalOffset(~0ULL - 3, 8), std::nullopt); // would wrap to offset 4, inside the IV
  EXPECT_EQ(physicalOffset(largest, 0), largest);
}

} // namespace
} // namespace norvex::daemon
