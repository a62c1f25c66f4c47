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
  bool removeRequested = false;
  bool detached = false; // DokanRemoveMountPoint took the volume off the mount point
};

// False when another DokanMain already serves that mount point.
bool registerMount(LiveMount* mount);
// After this returns no DokanRemoveMountPoint touches `mount` any more.
void unregisterMount(LiveMount* mount);
// Detaches the volume from its mount point (lazily: programs with open files keep them until
// the serving threads stop) and wakes the serving threads. Never waits for them.
bool removeMount(const std::string& mountPoint);

} // namespace norvex::daemon
