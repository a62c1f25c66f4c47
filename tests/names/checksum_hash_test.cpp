// The checksum map's hash: crafted checksums that share bytes still spread, and the seed matters.
#include "names/checksum_hash.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace norvex::daemon {
namespace {

TEST(ChecksumHash, ChecksumsSharingAllButTheirLastBytesSpread) {
  for (const std::size_t varied : {0u, 8u, 24u, 31u}) { // which byte differs
    SCOPED_TRACE(varied);
    std::unordered_set<std::uint64_t> hashes;
    std::unordered_set<std::size_t> buckets;
    for (unsigned i = 0; i < 256; ++i) {
      NameChecksum checksum;
      checksum.fill(0x5a);
      checksum[varied] = static_cast<std::uint8_t>(i);
      const std::uint64_t hash = seededChecksumHash(checksum, 12345);
      hashes.insert(hash);
      buckets.insert(hash % 1021);
    }
    EXPECT_EQ(hashes.size(), 256u);
    EXPECT_GT(buckets.size(), 200u); // about 226 expected for random values
  }
}

TEST(ChecksumHash, TheSeedChangesEveryHash) {
  NameChecksum checksum;
  checksum.fill(7);
  EXPECT_NE(seededChecksumHash(checksum, 1), seededChecksumHash(checksum, 2));
  EXPECT_EQ(checksumHashSeed(), checksumHashSeed()); // drawn once per process
  EXPECT_EQ(ChecksumHash{}(checksum), static_cast<std::size_t>(seededChecksumHash(checksum, checksumHashSeed())));
}

} // namespace
} // namespace norvex::daemon
