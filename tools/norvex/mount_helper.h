// The mount helper: mount(8) runs /sbin/mount.fuse.norvex (a link to norvex) for a drive of type
// fuse.norvex, from its command line or an /etc/fstab line. The helper's call is turned into the
// norvex mount command it stands for; everything else is the mount command's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvex::tool {

// The name norvex answers to as the helper.
inline constexpr std::string_view mountHelperName = "mount.fuse.norvex";

struct MountHelperCall {
  std::vector<std::string> norvexArguments; // after the program name: "mount", STORAGE, MOUNTPOINT, ...
  bool fake = false;                        // -f: mount(8) only wants to know the call would work
};

// True when `programPath` (argv[0]) is the helper's name.
bool isMountHelper(std::string_view programPath);

// `arguments` as mount(8) passes them: STORAGE MOUNTPOINT [-sfnv] [-N NS] [-o OPTIONS] [-t TYPE].
// The options are norvex's (key-file=, passfile=, label=, quota=, log-level=, log-file=, ro, rw,
// nonempty), FUSE's and the kernel's that a drive takes (allow_other, nosuid, noatime, fsname=, ...)
// and those meant for mount(8) and systemd alone (noauto, user, nofail, x-*, _netdev, ...), which
// are skipped. Throws std::runtime_error naming an option it does not know (unless -s, which
// skips it) or an argument out of place.
MountHelperCall translateMountHelperCall(const std::vector<std::string>& arguments);

} // namespace norvex::tool
