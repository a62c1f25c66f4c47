#include "platform/dokan/mount_registry.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/dokan/dokan_main.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/mount_table.h"
#include "platform/logging/log.h"
#include "platform/text/utf.h"

extern char** environ;

namespace norvex::daemon {
namespace {

// Lock order: this mutex is taken alone; nothing that waits for a serving thread runs under it.
std::mutex registryMutex;
std::map<std::string, LiveMount*> registry;

// Returns 0 or the errno of the failure.
int detachMountPoint(const std::string& mountPoint) {
  if (geteuid() == 0) {
    if (umount2(mountPoint.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
      return 0;
    }
    return errno;
  }
  // An unprivileged mount is undone by the FUSE helper, which is set-user-id for this.
  const char* argv[] = {"fusermount3", "-u", "-z", "-q", "--", mountPoint.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (spawned != 0) {
    return spawned;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : EINVAL;
}

} // namespace

bool registerMount(LiveMount* mount) {
  std::lock_guard lock(registryMutex);
  return registry.emplace(mount->mountPoint, mount).second;
}

void unregisterMount(LiveMount* mount) {
  std::lock_guard lock(registryMutex);
  auto found = registry.find(mount->mountPoint);
  if (found != registry.end() && found->second == mount) {
    registry.erase(found);
  }
}

void setMountDevice(LiveMount* mount, const std::string& device) {
  std::lock_guard lock(registryMutex);
  mount->device = device;
}

bool removeMount(const std::string& mountPoint) {
  std::lock_guard lock(registryMutex);
  auto found = registry.find(mountPoint);
  if (found == registry.end()) {
    LOG_WARNING << "No volume is served at " << mountPoint;
    return false;
  }
  LiveMount* mount = found->second;
  bool stopServing = true;
  int error = 0;
  if (mount->detached) {
    LOG_INFO << "Asked again to unmount " << mountPoint << ": the files still open there are closed now";
  } else if (mount->device.empty() || currentTopMountDevice(mountPoint) != mount->device) {
    // Not mounted yet, or no longer: nothing to detach, and nothing more to serve.
  } else if ((error = detachMountPoint(mountPoint)) == 0) {
    mount->detached = true;
    // The kernel ends the connection once no program has anything open on the volume any more;
    // until then its requests are served, so that nothing a program writes is lost.
    LOG_INFO << "Detached " << mountPoint << "; what is still open there is served until it is closed";
    stopServing = false;
  } else {
    LOG_WARNING << "Unable to unmount " << mountPoint << ": " << std::strerror(error);
  }
  if (stopServing) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(mount->wakeFd, &byte, 1);
  }
  return error == 0;
}

bool detachIfStillMounted(LiveMount* mount) {
  std::lock_guard lock(registryMutex);
  if (mount->detached || mount->device.empty() || currentTopMountDevice(mount->mountPoint) != mount->device) {
    return true;
  }
  const int error = detachMountPoint(mount->mountPoint);
  if (error != 0) {
    LOG_WARNING << "Unable to unmount " << mount->mountPoint << ": " << std::strerror(error);
    return false;
  }
  mount->detached = true;
  return true;
}

} // namespace norvex::daemon

BOOL DokanRemoveMountPoint(LPCWSTR MountPoint) {
  using namespace norvex::daemon;
  if (MountPoint == nullptr) {
    return FALSE;
  }
  const std::optional<std::string> path = utf16ToUtf8(MountPoint);
  if (!path || path->empty()) {
    return FALSE;
  }
  char cwd[4096];
  const char* base = getcwd(cwd, sizeof cwd) ? cwd : "/";
  return removeMount(normalizeMountPoint(*path, base)) ? TRUE : FALSE;
}
