// What is at a mount point before a drive goes there: nothing, an empty folder, a folder with
// files, another mount, or a mount of ours whose daemon is gone.
#pragma once

#include <optional>
#include <string>

namespace norvex::tool {

struct MountEntry {
  std::string mountPoint;
  std::string fileSystemType; // "ext4", "fuse.norvex", ...
  std::string source;         // the mounted device or name
  bool readOnly = false;      // mounted with "ro"
};

// The entry of /proc/self/mountinfo whose mount point is `path` (the last one when several are
// stacked), from the file's text. Escapes (\040 for a space, ...) are decoded.
std::optional<MountEntry> findMount(const std::string& mountinfo, const std::string& path);

// Checks the mount point before the daemon starts. Throws std::runtime_error with a message for
// the user when something else is mounted there, when the folder holds files (unless
// `allowNonEmpty`), or when it is not a folder. A stale mount of a drive (its daemon gone, the
// folder answers "Transport endpoint is not connected") is unmounted with fusermount3 -u; the
// returned text says so (empty when there was nothing to clean up).
std::string checkMountPoint(const std::string& path, bool allowNonEmpty);

// Whether `path` is a mount point now, per /proc/self/mountinfo.
std::optional<MountEntry> currentMount(const std::string& path);

} // namespace norvex::tool
