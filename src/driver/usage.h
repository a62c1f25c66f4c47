// The size and free space the volume reports: bounded by the quota of the encrypted folder and by
// the disk that holds it. Pure arithmetic; safe on any thread.
#pragma once

#include <cstdint>

namespace norvex::daemon {

struct Usage {
  std::uint64_t freeBytes;
  std::uint64_t totalBytes;
};

// What the quota leaves: quota - usedSize, never below 0 (and without signed overflow).
std::int64_t quotaRemainder(std::int64_t quota, std::int64_t usedSize);

// `available` and `diskTotal` are the disk's figures (0 when the disk could not be queried).
// The total is the quota, cut to the disk's total when the disk is smaller (an unsigned
// comparison, so a negative quota reports the disk's total); the free space is the smaller of the
// quota's remainder (never below 0) and the disk's free space, compared as signed numbers.
Usage computeUsage(std::int64_t quota, std::int64_t usedSize, std::uint64_t available, std::uint64_t diskTotal);

// What the storage disk keeps free when a file is extended: 1/100 of the disk, at most 256 MiB,
// so that a sparse extension never fills the disk that the name list and other programs share.
std::uint64_t diskMargin(std::uint64_t diskTotal);

// The bytes a file's extension may add: what the quota leaves, and no more than the disk's free
// space less its margin. `available` and `diskTotal` are unknown (0, 0) when the disk could not be
// queried; then only the quota bounds it.
std::uint64_t extensionRoom(std::int64_t quota, std::int64_t usedSize, std::uint64_t available,
                            std::uint64_t diskTotal);

} // namespace norvex::daemon
