/*
 * Resolves a POSIX path to a holding-folder descriptor and a name, then reads status, holds, opens
 * and changes the mode of the item through that pair. Under a confined root, resolve splits the
 * rest of the path, refuses "..", and reuses or opens the holding folder through resolvedFolders;
 * a shared pointer keeps that folder open. Outside a confined root, the whole path is used against
 * AT_FDCWD. hold takes an O_PATH descriptor and checks the item's type from it, and open and
 * changeMode then act through that descriptor's /proc link.
 */
#include "platform/win32/item_location.h"

#include "platform/win32/beneath.h"
#include "platform/win32/confinement.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/resolved_folders.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvex::daemon {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool isUsableStorageItem(std::uint32_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

std::optional<ItemLocation> ItemLocation::resolve(const std::string& posixPath, int& error) {
  ItemLocation location;
  location.path_ = posixPath;
  std::string_view below;
  location.root_ = confinedRootOf(posixPath, below);
  // A null root means the path lies beneath no confined folder, so it is used whole against the
  // current directory.
  if (!location.root_) {
    location.folder_ = AT_FDCWD;
    location.name_ = posixPath;
    error = 0;
    return location;
  }
  location.confined_ = true;
  std::vector<std::string_view> components;
  if (!splitBeneath(below, components)) {
    error = EACCES; // a ".." in a path beneath the storage folder: never leave it
    return std::nullopt;
  }
  // The path names the confined folder itself, so it is addressed as "." inside the folder's own
  // descriptor.
  if (components.empty()) {
    location.folder_ = location.root_->fd;
    // Built rather than assigned from a literal: GCC 12 at -O3 warns of an overlapping copy
    // (-Wrestrict) that cannot happen.
    location.name_ = std::string(1, '.');
    error = 0;
    return location;
  }
  // Example: a remainder of "a/b/c" gives the name "c" and the folders "a" and "b"; a remainder of
  // "c" alone leaves no folders.
  location.name_ = std::string(components.back());
  components.pop_back();
  // With no folder left, the root is the holding folder. Otherwise the holding part of `below`
  // runs from its start to the end of the last remaining component, measured by pointer, so the
  // split views must lie inside `below`: for "a/b/c" that part is "a/b".
  if (components.empty()) {
    location.folder_ = location.root_->fd;
  } else {
    // The holding folder's part of the path, as the memory of resolved folders knows it.
    const std::string_view holding =
        below.substr(0, static_cast<std::size_t>(components.back().data() + components.back().size() - below.data()));
    const auto now = ResolvedFolders::Clock::now();
    auto folder = resolvedFolders().recall(location.root_.get(), holding, now);
    // On a miss, the folder is opened anew beneath the root and then remembered under the same
    // root and holding path, with the same timestamp.
    if (!folder) {
      // O_PATH opens a link as the last folder as the link itself, so its type can be told.
      int fd = openBeneath(location.root_->fd, components, O_PATH, 0, error);
      if (fd < 0) {
        // A link met on the way is reported as a refused item, not as a loop.
        if (error == ELOOP) {
          error = refusedItemErrno;
        }
        return std::nullopt;
      }
      struct stat status {};
      // A regular file on the way gives ENOTDIR. A link, any other type, or a failed fstat (the
      // zeroed status is not regular) gives refusedItemErrno.
      if (systemCalls().fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = S_ISREG(status.st_mode) ? ENOTDIR : refusedItemErrno;
        systemCalls().close(fd);
        return std::nullopt;
      }
      // From here the OpenFolder owns the descriptor; heldFolder_ keeps it open for as long as
      // this location lives, however long the memory keeps it.
      folder = std::make_shared<const OpenFolder>(fd);
      resolvedFolders().remember(location.root_.get(), holding, folder, now);
    }
    location.folder_ = folder->fd();
    location.heldFolder_ = std::move(folder);
  }
  error = 0;
  return location;
}

// No root or held folder is kept, so `folderFd` is only borrowed, and hold never asks for
// O_NOATIME on such an entry.
ItemLocation ItemLocation::entryOf(int folderFd, const std::string& folderPath, const std::string& name) {
  ItemLocation location;
  location.folder_ = folderFd;
  location.name_ = name;
  location.path_ = folderPath + "/" + name;
  location.confined_ = true;
  return location;
}

ItemLocation::ItemLocation(ItemLocation&& other) noexcept
    : root_(std::move(other.root_)), heldFolder_(std::move(other.heldFolder_)), folder_(other.folder_),
      name_(std::move(other.name_)), path_(std::move(other.path_)), confined_(other.confined_) {}

ItemLocation::~ItemLocation() = default;

// Unconfined, 0 lets the *at calls follow a link as the system does.
int ItemLocation::noFollow() const { return confined_ ? AT_SYMLINK_NOFOLLOW : 0; }

std::string ItemLocation::linkFreePath() const { return confined_ ? descriptorPath(folder_) + "/" + name_ : path_; }

std::optional<ItemStatus> ItemLocation::status(int& error) const {
  auto status = statusAt(folder_, name_.c_str(), noFollow(), error);
  // An unconfined item of any type passes.
  if (status && confined_ && !isUsableStorageItem(status->mode)) {
    error = refusedItemErrno;
    return std::nullopt;
  }
  return status;
}

int ItemLocation::open(int flags, mode_t mode, int& error) const {
  int fd = -1;
  if (!confined_) {
    do {
      fd = systemCalls().open(path_.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
  }
  // Beneath a confined folder, a create without O_EXCL is refused with EINVAL, because only an
  // exclusive create is sure not to open whatever is already at the name.
  if ((flags & O_CREAT) != 0) {
    if ((flags & O_EXCL) == 0) {
      error = EINVAL;
      return -1;
    }
    // O_EXCL never follows a link: an existing item of any kind gives EEXIST.
    do {
      fd = systemCalls().openat(folder_, name_.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    systemCalls().fchmod(fd, mode); // exactly this mode, whatever the umask took away
    error = 0;
    return fd;
  }
  // Any other open first holds the item, so the type check is made on the very object that is then
  // reopened.
  auto held = hold(error);
  if (!held) {
    return -1;
  }
  if ((flags & O_DIRECTORY) != 0 && !held->status().isDirectory) {
    error = ENOTDIR;
    return -1;
  }
  // With O_PATH, the hold's own descriptor is handed out and the other flags are not applied;
  // release leaves the hold nothing to close.
  if ((flags & O_PATH) != 0) {
    return held->release();
  }
  // Reopening the checked item through its descriptor reaches that very item, whatever has been
  // put at its name since: a FIFO swapped in meanwhile is never opened.
  return held->reopen(flags, error);
}

std::optional<HeldItem> ItemLocation::hold(int& error) const {
  int fd = -1;
  do {
    // Confined, only the name is looked up in the holding folder, and a link there is not
    // followed; unconfined, the whole path is followed.
    fd = confined_ ? systemCalls().openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0)
                   : systemCalls().open(path_.c_str(), O_PATH | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  auto status = statusOfDescriptor(fd, error);
  // The type is read from the descriptor, not from a second lookup of the name. A failed status
  // keeps its own errno; only a refused type is replaced.
  if (!status || (confined_ && !isUsableStorageItem(status->mode))) {
    systemCalls().close(fd);
    if (status) {
      error = refusedItemErrno;
    }
    return std::nullopt;
  }
  error = 0;
  // The root's setting for folders or for files decides. An unconfined location, or one made by
  // entryOf, has no root and never asks for it.
  const bool keepAccessTime =
      root_ != nullptr && (status->isDirectory ? root_->keepAccessTimes.folders : root_->keepAccessTimes.files);
  return HeldItem(fd, *status, keepAccessTime);
}

int ItemLocation::changeMode(mode_t mode) const {
  if (!confined_) {
    return systemCalls().chmod(path_.c_str(), mode) == 0 ? 0 : errno;
  }
  int error = 0;
  auto held = hold(error);
  if (!held) {
    return error;
  }
  // The chmod follows the descriptor link to the held item, which has already been checked to be a
  // regular file or a folder.
  return systemCalls().chmod(descriptorPath(held->fd()).c_str(), mode) == 0 ? 0 : errno;
}

std::optional<ItemLocation> locateItem(const char16_t* win32Path, std::string& posixPath) {
  auto path = posixPathFromWin32(win32Path);
  if (!path) {
    return std::nullopt;
  }
  // When the conversion fails, `posixPath` is left unchanged.
  posixPath = std::move(*path);
  int error = 0;
  auto location = ItemLocation::resolve(posixPath, error);
  if (!location) {
    setLastErrorForPath(error, posixPath);
  }
  return location;
}

} // namespace norvex::daemon
