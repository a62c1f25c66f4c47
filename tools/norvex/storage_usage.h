// How many bytes the storage folder uses: what the drive reports as used against its quota.
#pragma once

#include <cstdint>
#include <string>

namespace norvex::tool {

// The sum of the sizes of all regular files under `folder`, recursively; links are not followed and
// entries that vanish or cannot be read while counting are skipped.
std::uint64_t storageUsage(const std::string& folder);

} // namespace norvex::tool
