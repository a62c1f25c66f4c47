// Sizes of the disk that holds a path.
//
// Threading: no shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvex::tool {

// Total size in bytes of the filesystem that holds `path`; nullopt when it cannot be queried.
std::optional<std::uint64_t> diskSize(const std::string& path);

} // namespace norvex::tool
