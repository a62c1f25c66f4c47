// What POSIX tells about an item, gathered once (statx), and the Win32 view of it: attributes
// and times. Stateless and thread-safe.
#pragma once

#include "platform/win32/file_time.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvex::daemon {

struct ItemStatus {
  bool isDirectory = false;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  std::uint64_t inode = 0;
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  UnixTime accessTime{};
  UnixTime writeTime{};
  UnixTime changeTime{};
  std::optional<UnixTime> birthTime;
};

// Through the layer's resolution (item_location.h): follows symbolic links except beneath a
// confined folder, where a link, FIFO, socket or device gives refusedItemErrno. nullopt with the
// errno in `error` on failure.
std::optional<ItemStatus> statusOfPath(const std::string& path, int& error);
std::optional<ItemStatus> statusOfDescriptor(int fd, int& error);
// statx of `name` in the folder `folderFd` with the AT_* `flags`, the item's type not judged.
std::optional<ItemStatus> statusAt(int folderFd, const char* name, int flags, int& error);

// The bits kept in the attributes extended attribute. REPARSE_POINT is only kept: the storage
// item stays a regular file, and nothing here ever treats it as a link.
inline constexpr DWORD storedAttributeBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;

// DIRECTORY from the type, READONLY from the owner's write bit, the stored bits, and NORMAL
// when nothing else is set.
DWORD composeAttributes(bool isDirectory, bool ownerWritable, DWORD storedBits);

class ItemLocation;

// The item's attributes, reading the stored bits at a location already resolved.
DWORD attributesOf(const ItemLocation& location, const ItemStatus& status);

// A creation time set through SetFileTime, else the birth time, else the earlier of the
// change and write times.
FILETIME creationTimeOf(const ItemLocation& location, const ItemStatus& status);
// The same for the item open as `fd`, wherever it has moved since it was opened.
DWORD attributesOfDescriptor(int fd, const ItemStatus& status);
FILETIME creationTimeOfDescriptor(int fd, const ItemStatus& status);

// Stores HIDDEN/SYSTEM/ARCHIVE/REPARSE_POINT of `attributes`; silently nothing where the file system has no
// user extended attributes. 0 or the errno of a real failure.
int storeAttributeBits(const std::string& path, DWORD attributes);

} // namespace norvex::daemon
