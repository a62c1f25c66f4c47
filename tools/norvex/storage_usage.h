// How many bytes the storage folder uses: what the drive reports as used against its quota.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace norvex::tool {

// The sum of the sizes of all regular files under `folder`, recursively; links are not followed and
// entries that vanish or cannot be read while counting are skipped.
std::uint64_t storageUsage(const std::string& folder);

// How long to wait before the next measurement after one that took `walk`: at least `shortest`,
// and long enough that walking a large folder again and again costs at most 1% of a core. Pure.
std::chrono::milliseconds nextUsageCheck(std::chrono::milliseconds walk, std::chrono::milliseconds shortest);

} // namespace norvex::tool
