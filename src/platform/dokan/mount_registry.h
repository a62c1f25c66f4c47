// The mounts this process serves, by mount point, so that DokanRemoveMountPoint can reach the
// DokanMain serving one. The only global state of the layer; all of it behind one mutex.
#pragma once

#include <string>

namespace norvex::daemon {

// One entry per DokanMain between its registration and its end. Owned by DokanMain; the
// registry holds a pointer while the entry is registered.
struct LiveMount {
  std::string mountPoint; // normalized (kernel_path.h)
  int wakeFd = -1;        // write end of the serving threads' wake-up pipe
  // Written under the registry mutex.
  std::string device;    // "MAJ:MIN" of the mount once it is made (mount_table.h)
  bool detached = false; // DokanRemoveMountPoint took the volume off the mount point
};

// False when another DokanMain already serves that mount point.
bool registerMount(LiveMount* mount);
// After this returns no DokanRemoveMountPoint touches `mount` any more.
void unregisterMount(LiveMount* mount);
// Records the device of the mount just made, so that only that mount is ever taken off.
void setMountDevice(LiveMount* mount, const std::string& device);
// Detaches the volume from its mount point, lazily: nothing new reaches it, and files that
// programs still have open stay served until the kernel lets go of the last one and ends the
// connection, which ends the serving threads. Asked again once detached, or when the detach
// fails, it wakes the serving threads, which stop at once. Never waits for them.
bool removeMount(const std::string& mountPoint);
// Takes the mount off its mount point after the serving ended without a detach, when the table
// still shows it there (its connection was aborted, or the serving failed); false when that was
// needed and failed.
bool detachIfStillMounted(LiveMount* mount);

} // namespace norvex::daemon
