/*
 * Returns the total size of the filesystem holding `path`, or nullopt when statvfs fails.
 */
#include "host/disk_space.h"

#include <sys/statvfs.h>

namespace norvex::tool {

std::optional<std::uint64_t> diskSize(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // The size is blocks times fragment size. For example, 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

} // namespace norvex::tool
