// The hash of a name checksum in the name tables. A checksum read from the `.iv_list` is outside
// input, so the hash mixes all of it with a seed drawn once per process: records crafted to share
// bytes cannot pile into one bucket and make the load quadratic. Thread-safe.
#pragma once

#include "names/name_record.h"

#include <cstddef>
#include <cstdint>

namespace norvex::daemon {

// All 32 bytes mixed with `seed`. Pure.
std::uint64_t seededChecksumHash(const NameChecksum& checksum, std::uint64_t seed) noexcept;

// The seed of this process: random, drawn on first use.
std::uint64_t checksumHashSeed();

struct ChecksumHash {
  std::uint64_t seed = checksumHashSeed();
  std::size_t operator()(const NameChecksum& checksum) const noexcept {
    return static_cast<std::size_t>(seededChecksumHash(checksum, seed));
  }
};

} // namespace norvex::daemon
