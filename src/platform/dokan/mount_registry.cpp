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

bool removeMount(const std::string& mountPoint) {
  std::lock_guard lock(registryMutex);
  auto found = registry.find(mountPoint);
  if (found == registry.end()) {
    LOG_WARNING << "No volume is served at " << mountPoint;
    return false;
  }
  LiveMount* mount = found->second;
  mount->removeRequested = true;
  const int error = mount->detached ? 0 : detachMountPoint(mountPoint);
  if (error == 0) {
    mount->detached = true;
  } else {
    LOG_WARNING << "Unable to unmount " << mountPoint << ": " << std::strerror(error);
  }
  // The serving threads stop whether or not the detach worked; their DokanMain unmounts then.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(mount->wakeFd, &byte, 1);
  // EINVAL: nothing is mounted there (yet, or any more); the stopping DokanMain tidies up.
  return error == 0 || error == EINVAL;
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
