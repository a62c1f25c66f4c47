// The drives the mount table shows: which of this user's are stopped (their daemon is gone and the
// mount answers "Transport endpoint is not connected"), and the file system at a mount point, for
// finding the processes that use it.
#pragma once

#include "host/mount_users.h"
#include "mount_point_check.h"

#include <string>
#include <vector>

namespace norvex::tool {

// The drive mounts of user `userId` among `mounts` whose daemon is gone. Looks at each such mount
// point once (a stat, which a live drive answers).
std::vector<MountEntry> stoppedDrives(const std::vector<MountEntry>& mounts, int userId);

// The file system mounted at `path` (the top of a stack) with every mount of it, bind mounts too;
// nullopt when nothing is mounted there.
std::optional<MountedFileSystem> fileSystemAt(const std::vector<MountEntry>& mounts, const std::string& path);

// "pid 123 (bash): working folder" lines, one per process, each after `indent`.
std::string describeUsers(const std::vector<MountUser>& users, const std::string& indent);

} // namespace norvex::tool
