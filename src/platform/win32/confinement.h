// Confined folders: folders whose contents are outside input (the storage folder, synced from
// other devices). Every call of this layer on a path beneath a confined folder resolves it from a
// descriptor of the folder held open, never following a symbolic link at any level and never
// leaving the folder through "..", and opens only regular files and folders (item_location.h).
// Paths elsewhere resolve as the system resolves them.
//
// The registry is process-wide and thread-safe (registration takes a writer lock, every path
// resolution a reader lock).
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

namespace norvex::daemon {

// The errno this layer gives for an item beneath a confined folder that it refuses to use: a
// symbolic link (on the way or as the item), a FIFO, a socket or a device. The kernel never gives
// it for a file system call, so it cannot be mistaken for a real failure; errno_map.cpp maps it
// to ERROR_CANT_ACCESS_FILE.
inline constexpr int refusedItemErrno = EMEDIUMTYPE;

// Which items beneath a confined folder are opened without moving their access times
// (O_NOATIME), for a volume whose own access times are not to move on reads.
struct AccessTimeKeeping {
  bool files = false;
  bool folders = false;
};

// A confined folder as registered: its descriptor and the two spellings of its path.
struct ConfinedRoot {
  int fd = -1;           // O_PATH descriptor of the folder, open for the registration's life
  std::string given;     // the path as the caller spells it (trailing slashes removed)
  std::string canonical; // the same folder with every link resolved
  AccessTimeKeeping keepAccessTimes;
};

// Registers a folder for its lifetime. The folder path is configuration, not outside input: a
// link in it is followed once, here. Throws std::runtime_error when the folder cannot be opened.
// Move-less; one registration per folder at a time.
class FolderConfinement {
public:
  explicit FolderConfinement(std::u16string_view win32Folder, AccessTimeKeeping keepAccessTimes = {});
  ~FolderConfinement();
  FolderConfinement(const FolderConfinement&) = delete;
  FolderConfinement& operator=(const FolderConfinement&) = delete;

private:
  std::shared_ptr<const ConfinedRoot> root_;
};

// The confined folder that holds `posixPath` (or is it), and the rest of the path below it;
// nullptr when the path is under none.
std::shared_ptr<const ConfinedRoot> confinedRootOf(const std::string& posixPath, std::string_view& below);

} // namespace norvex::daemon
