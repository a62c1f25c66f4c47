#include "names/checksum_hash.h"

#include <cstring>
#include <random>

namespace norvex::daemon {
namespace {

// The finaliser of MurmurHash3: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) noexcept {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

} // namespace

std::uint64_t seededChecksumHash(const NameChecksum& checksum, std::uint64_t seed) noexcept {
  std::uint64_t hash = mix(seed);
  for (std::size_t word = 0; word < checksum.size(); word += 8) {
    // One load per word; the byte order is the machine's, which a hash of this process ignores.
    std::uint64_t value = 0;
    std::memcpy(&value, checksum.data() + word, sizeof value);
    hash = mix(hash ^ value) + word;
  }
  return hash;
}

std::uint64_t checksumHashSeed() {
  static const std::uint64_t seed = [] {
    std::random_device random;
    return std::uint64_t{random()} << 32 ^ random();
  }();
  return seed;
}

} // namespace norvex::daemon
