/*
 * Works out the volume's reported total, free space and extension room, each bounded by both the
 * quota and the storage disk's figures.
 */
#include "driver/usage.h"

#include <algorithm>
#include <cstdint>

namespace norvex::daemon {

std::int64_t quotaRemainder(std::int64_t quota, std::int64_t usedSize) {
  // Used size at or past the quota, equal included, leaves nothing.
  if (usedSize >= quota) {
    return 0;
  }
  // Computed unsigned: a negative used size reported by the control side must not overflow.
  const std::uint64_t difference = static_cast<std::uint64_t>(quota) - static_cast<std::uint64_t>(usedSize);
  // For example, quota INT64_MAX with usedSize -1 gives a difference of 2^63, which is clamped to
  // INT64_MAX.
  return difference > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(difference);
}

Usage computeUsage(std::int64_t quota, std::int64_t usedSize, std::uint64_t available, std::uint64_t diskTotal) {
  const std::int64_t safeFree = quotaRemainder(quota, usedSize);
  auto total = static_cast<std::uint64_t>(quota);
  if (diskTotal < total) {
    total = diskTotal;
  }
  const auto volumeFree = static_cast<std::int64_t>(available);
  const std::int64_t freeBytes = std::min(volumeFree, safeFree);
  return Usage{static_cast<std::uint64_t>(freeBytes), total};
}

std::uint64_t diskMargin(std::uint64_t diskTotal) {
  constexpr std::uint64_t largestMargin = std::uint64_t{256} << 20;
  // A 100 GiB disk gives 1 GiB, which is capped to 256 MiB; a 10 GiB disk gives about 102 MiB.
  return std::min(diskTotal / 100, largestMargin);
}

std::uint64_t extensionRoom(std::int64_t quota, std::int64_t usedSize, std::uint64_t available,
                            std::uint64_t diskTotal) {
  const auto quotaRoom = static_cast<std::uint64_t>(quotaRemainder(quota, usedSize));
  // Both zero is how a failed disk query arrives.
  if (available == 0 && diskTotal == 0) {
    return quotaRoom;
  }
  const std::uint64_t margin = diskMargin(diskTotal);
  // Free space at or below the margin leaves no disk room at all.
  const std::uint64_t diskRoom = available > margin ? available - margin : 0;
  return std::min(quotaRoom, diskRoom);
}

} // namespace norvex::daemon
