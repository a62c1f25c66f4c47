// The one resolution of a path for this layer's calls: the folder that holds the item (a
// descriptor) and the item's name in it, for the *at system calls. Beneath a confined folder
// (confinement.h) the holding folder is opened from the confined folder's descriptor without
// following any link, and the item itself is looked at without following it and opened only when
// it is a regular file or a folder. Elsewhere the path is used as given, as the system resolves it.
//
// The holding folder may be one opened moments ago for another call (resolved_folders.h).
// Holds the descriptor of the holding folder; move-only; used by one thread at a time.
#pragma once

#include "platform/win32/held_item.h"
#include "platform/win32/item_status.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace norvex::daemon {

struct ConfinedRoot;
class OpenFolder;

class ItemLocation {
public:
  // nullopt with the errno in `error` when the holding folder cannot be reached: a link on the way
  // gives refusedItemErrno, a ".." beneath a confined folder EACCES.
  static std::optional<ItemLocation> resolve(const std::string& posixPath, int& error);
  // The entry `name` of a confined folder open as `folderFd` (borrowed: it must outlive the
  // location), for listings.
  static ItemLocation entryOf(int folderFd, const std::string& folderPath, const std::string& name);

  ItemLocation(ItemLocation&& other) noexcept;
  ItemLocation& operator=(ItemLocation&& other) = delete;
  ItemLocation(const ItemLocation&) = delete;
  ItemLocation& operator=(const ItemLocation&) = delete;
  ~ItemLocation();

  bool confined() const { return confined_; }
  // The holding folder (AT_FDCWD when not confined) and the name in it (the whole path then).
  int folder() const { return folder_; }
  const char* name() const { return name_.c_str(); }
  const std::string& path() const { return path_; }
  // AT_SYMLINK_NOFOLLOW when confined, for the *at calls that take it.
  int noFollow() const;
  // A path for the l* calls (lgetxattr...): the holding folder by its descriptor when confined, so
  // that only the last component is looked up, and never followed.
  std::string linkFreePath() const;

  // Status of the item. Confined: a link, FIFO, socket or device gives refusedItemErrno.
  std::optional<ItemStatus> status(int& error) const;
  // Holds the item by its name (held_item.h), not following a link when confined; nullopt with
  // the errno in `error`. Confined: a link, FIFO, socket or device gives refusedItemErrno. Not
  // confined: the path is followed as the system resolves it.
  std::optional<HeldItem> hold(int& error) const;
  // Opens the item with `flags`; -1 with the errno in `error`. Confined: O_CREAT needs O_EXCL and
  // never follows a link, a created item gets exactly `mode` whatever the umask, and anything but
  // a regular file or folder gives refusedItemErrno without being opened (O_PATH opens nothing
  // but the name). Not confined: open(2) as given.
  int open(int flags, mode_t mode, int& error) const;
  // chmod of the item; confined: never through a link. 0 or the errno.
  int changeMode(mode_t mode) const;

private:
  ItemLocation() = default;

  std::shared_ptr<const ConfinedRoot> root_;     // keeps a borrowed root descriptor open
  std::shared_ptr<const OpenFolder> heldFolder_; // keeps the holding folder open (resolved_folders.h)
  int folder_ = -1;
  std::string name_;
  std::string path_;
  bool confined_ = false;
};

// How every call that takes a Win32 path begins: its POSIX form (into `posixPath`) and the item it
// names, resolved as `ItemLocation::resolve` does. nullopt with the last error set when either fails.
std::optional<ItemLocation> locateItem(const char16_t* win32Path, std::string& posixPath);

// The magic link of descriptor `fd`, "/proc/self/fd/N": it leads to the item the descriptor is
// open on, without resolving any name again.
std::string descriptorPath(int fd);

// Whether an item of this mode may be used beneath a confined folder.
bool isUsableStorageItem(std::uint32_t mode);

} // namespace norvex::daemon
