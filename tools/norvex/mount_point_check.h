// What is at a mount point before a drive goes there: nothing, an empty folder, a folder with
// files, another mount, or a mount of ours whose daemon is gone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvex::tool {

struct MountEntry {
  std::string mountPoint;
  std::string fileSystemType; // "ext4", "fuse.norvex", ...
  std::string source;         // the mounted device or name
  int id = 0;                 // the mount's id
  std::string device;         // "MAJ:MIN"
  std::string superOptions;   // "rw,user_id=1000,..."
  bool readOnly = false;      // mounted with "ro"
};

// Every entry of /proc/self/mountinfo, from the file's text, in its order (a later entry at a path
// lies over an earlier one). Escapes (\040 for a space, ...) are decoded; broken lines are left out.
std::vector<MountEntry> parseMounts(const std::string& mountinfo);
// The entry whose mount point is `path` (the last one when several are stacked).
std::optional<MountEntry> findMount(const std::string& mountinfo, const std::string& path);
// Whether an entry is a drive of this system's daemon ("fuse.norvex").
bool isDriveMount(const MountEntry& entry);
// The user id the kernel recorded as the mounter of a FUSE mount ("user_id=" of the options).
std::optional<int> mountOwner(const MountEntry& entry);

// Checks the mount point before the daemon starts. Throws std::runtime_error with a message for
// the user when something else is mounted there, when the folder holds files (unless
// `allowNonEmpty`), or when it is not a folder. A stale mount of a drive (its daemon gone, the
// folder answers "Transport endpoint is not connected") is unmounted with fusermount3 -u; the
// returned text says so (empty when there was nothing to clean up).
std::string checkMountPoint(const std::string& path, bool allowNonEmpty);

// Whether `path` is a mount point now, per /proc/self/mountinfo.
std::optional<MountEntry> currentMount(const std::string& path);
// Every entry of /proc/self/mountinfo now.
std::vector<MountEntry> currentMounts();

} // namespace norvex::tool
