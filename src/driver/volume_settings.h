// What a volume is built from, besides its name store and its encryptor factory. Read-only for the
// driver's life; whoever wires the daemon keeps it alive for that long.
#pragma once

#include <cstdint>
#include <string>

namespace norvex::daemon {

struct VolumeSettings {
  std::u16string storage;     // the storage folder
  std::u16string mount;       // the mount point
  std::u16string brand;       // the volume's label
  std::int64_t quota = 0;     // bytes the volume may hold, as the controlling application allows
  std::u16string fuseOptions; // extra mount options for the kernel, comma-separated (e.g. "allow_other")
  // A mount directory that is the system's (an /etc/fstab line names it) outlives the mount.
  bool keepMount = false;
};

} // namespace norvex::daemon
