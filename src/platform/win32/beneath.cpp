/*
 * Opens a path beneath a folder descriptor in one of two ways, chosen by a process-wide atomic.
 * One is a single openat2 that stays beneath the folder and resolves no links. The other is a walk
 * that opens each folder component with O_PATH and O_NOFOLLOW, then opens the last one with the
 * caller's flags. splitBeneath first turns a relative path into components and refuses "..".
 * openBeneath joins them back for openat2 or hands them to the walk. In Automatic mode, the first
 * ENOSYS from openat2 moves every later call to the walk.
 */
#include "platform/win32/beneath.h"
#include "platform/win32/system_calls.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Read on each openBeneath call, so a pinned method applies from the next open on.
std::atomic<BeneathMethod> chosenMethod{BeneathMethod::Automatic};
// Set once openat2 turned out to be missing, so the probe is not repeated on every call.
std::atomic<bool> openat2Missing{false};

int openat2Retrying(int folderFd, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // The kernel refuses a mode together with flags that create nothing.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  // RESOLVE_NO_MAGICLINKS also refuses /proc-style links, which RESOLVE_NO_SYMLINKS alone would
  // not cover.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  // EAGAIN: a rename elsewhere on the file system raced the lookup; the kernel asks for a retry.
  int attempts = 0;
  do {
    fd = systemCalls().openat2(folderFd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++attempts < 16)));
  return static_cast<int>(fd);
}

int openatRetrying(int folderFd, const char* name, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = systemCalls().openat(folderFd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A failed open of `name` as a folder on the way: ELOOP when it is a link, else what the open said.
int wayError(int folderFd, const std::string& name, int error) {
  struct stat status {};
  if (systemCalls().fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return ELOOP;
  }
  return error;
}

int walk(int folderFd, const std::vector<std::string_view>& components, int flags, mode_t mode, int& error) {
  if (components.empty()) {
    // No components: the folder itself is opened through ".", with the caller's flags.
    int fd = openatRetrying(folderFd, ".", flags, mode);
    error = fd < 0 ? errno : 0;
    return fd;
  }
  int current = folderFd;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    std::string name(components[i]);
    // Intermediate components are opened as folders only, never following a link, so the walk
    // cannot leave the tree through one.
    int next = openatRetrying(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    // Saved before close, which may overwrite errno.
    int openError = errno;
    if (next < 0) {
      error = wayError(current, name, openError);
    }
    // Only descriptors the walk opened are closed; the caller's folderFd stays open.
    if (current != folderFd) {
      systemCalls().close(current);
    }
    if (next < 0) {
      return -1;
    }
    current = next;
  }
  std::string last(components.back());
  // flags already hold O_NOFOLLOW from openBeneath, so a link as the last component opens only
  // with O_PATH.
  int fd = openatRetrying(current, last.c_str(), flags, mode);
  error = fd < 0 ? errno : 0;
  if (current != folderFd) {
    systemCalls().close(current);
  }
  return fd;
}

// Example: {"a", "b"} gives "a/b"; no components gives ".", the folder itself.
std::string joined(const std::vector<std::string_view>& components) {
  std::string path;
  for (auto component : components) {
    if (!path.empty()) {
      path += '/';
    }
    path += component;
  }
  return path.empty() ? std::string(".") : path;
}

} // namespace

void setBeneathMethod(BeneathMethod method) { chosenMethod.store(method); }

// Example: "a//./b/" gives {"a", "b"} and "a/../b" gives false. The components are views into
// relative, so its text must outlive them.
bool splitBeneath(std::string_view relative, std::vector<std::string_view>& components) {
  components.clear();
  while (!relative.empty()) {
    auto slash = relative.find('/');
    std::string_view component = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (component == "..") {
      return false;
    }
    if (!component.empty() && component != ".") {
      components.push_back(component);
    }
  }
  return true;
}

int openBeneath(int folderFd, const std::vector<std::string_view>& components, int flags, mode_t mode, int& error) {
  // Added for both methods, so the walk's last open also refuses a link.
  flags |= O_NOFOLLOW | O_CLOEXEC;
  BeneathMethod method = chosenMethod.load();
  if (method == BeneathMethod::ComponentWalk || (method == BeneathMethod::Automatic && openat2Missing.load())) {
    return walk(folderFd, components, flags, mode, error);
  }
  int fd = openat2Retrying(folderFd, joined(components), flags, mode);
  error = fd < 0 ? errno : 0;
  // Falls back only in Automatic; a pinned Openat2 returns the ENOSYS to the caller.
  if (fd < 0 && error == ENOSYS && method == BeneathMethod::Automatic) {
    openat2Missing.store(true);
    return walk(folderFd, components, flags, mode, error);
  }
  return fd;
}

} // namespace norvex::daemon
