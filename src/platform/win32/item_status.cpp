/*
 * Reads an item's status with statx into ItemStatus, and derives Win32 attributes and creation
 * times from stored user xattrs combined with that status. Attribute bits are stored as a 4-byte
 * value and the creation time as an 8-byte tick count, both least significant byte first; a value
 * of any other size is ignored. Without a stored creation time, the birth time is used, and
 * without that, the earlier of the change time and the write time.
 */
#include "platform/win32/item_status.h"

#include "platform/win32/item_location.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/user_xattr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvex::daemon {
namespace {

// These are the fields asked of statx; the birth time may not be reported, so its bit is checked
// in the reply.
constexpr unsigned statusMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_NLINK | STATX_INO |
                                STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;

UnixTime fromStatx(const struct statx_timestamp& time) { return UnixTime{time.tv_sec, time.tv_nsec}; }

std::optional<ItemStatus> query(int dirFd, const char* path, int flags, int& error) {
  struct statx raw {};
  if (systemCalls().statx(dirFd, path, flags, statusMask, &raw) != 0) {
    error = errno;
    return std::nullopt;
  }
  ItemStatus status;
  status.isDirectory = S_ISDIR(raw.stx_mode);
  status.mode = raw.stx_mode;
  status.uid = raw.stx_uid;
  status.gid = raw.stx_gid;
  status.size = raw.stx_size;
  status.links = raw.stx_nlink;
  status.inode = raw.stx_ino;
  status.deviceMajor = raw.stx_dev_major;
  status.deviceMinor = raw.stx_dev_minor;
  status.accessTime = fromStatx(raw.stx_atime);
  status.writeTime = fromStatx(raw.stx_mtime);
  status.changeTime = fromStatx(raw.stx_ctime);
  // Without this bit, birthTime stays empty, and unsetCreationTime falls back on the other times.
  if ((raw.stx_mask & STATX_BTIME) != 0) {
    status.birthTime = fromStatx(raw.stx_btime);
  }
  error = 0;
  return status;
}

// Compares seconds first, then nanoseconds only when the seconds are equal.
bool earlier(const UnixTime& a, const UnixTime& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

FILETIME unsetCreationTime(const ItemStatus& status) {
  // Example: with no birth time, a change time of 100 s and a write time of 90 s, 100 is not
  // earlier than 90, so the 90 s write time is used.
  UnixTime time =
      status.birthTime.value_or(earlier(status.changeTime, status.writeTime) ? status.changeTime : status.writeTime);
  return fileTimeFromTicks(fileTimeTicksFromUnix(time));
}

} // namespace

// `error` holds the errno of whichever step failed: the resolution or the status.
std::optional<ItemStatus> statusOfPath(const std::string& path, int& error) {
  auto location = ItemLocation::resolve(path, error);
  return location ? location->status(error) : std::nullopt;
}

std::optional<ItemStatus> statusAt(int folderFd, const char* name, int flags, int& error) {
  return query(folderFd, name, flags, error);
}

// An empty name with AT_EMPTY_PATH reads the descriptor itself, an O_PATH one included.
std::optional<ItemStatus> statusOfDescriptor(int fd, int& error) { return query(fd, "", AT_EMPTY_PATH, error); }

DWORD composeAttributes(bool isDirectory, bool ownerWritable, DWORD storedBits) {
  // Only the bits in storedAttributeBits come from storage; the folder and read-only bits always
  // come from the status. Example: an owner-writable file with nothing stored gives 0, so
  // FILE_ATTRIBUTE_NORMAL.
  DWORD attributes = storedBits & storedAttributeBits;
  if (isDirectory) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (!ownerWritable) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

namespace {

DWORD attributesFrom(const XattrRead& read, const ItemStatus& status) {
  DWORD stored = 0;
  // A missing value, or a value of any size but 4, counts as nothing stored; byte 0 is the least
  // significant.
  if (read.value && read.value->size() == 4) {
    const auto& bytes = *read.value;
    stored = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
  }
  return composeAttributes(status.isDirectory, (status.mode & S_IWUSR) != 0, stored);
}

FILETIME creationTimeFrom(const XattrRead& read, const ItemStatus& status) {
  if (read.value && read.value->size() == 8) {
    std::uint64_t ticks = 0;
    // Reading from byte 7 down shifts each earlier byte lower, so byte 0 ends up least
    // significant.
    for (int i = 7; i >= 0; --i) {
      ticks = ticks << 8 | (*read.value)[static_cast<std::size_t>(i)];
    }
    return fileTimeFromTicks(ticks);
  }
  return unsetCreationTime(status);
}

} // namespace

DWORD attributesOf(const ItemLocation& location, const ItemStatus& status) {
  return attributesFrom(readUserXattr(location, attributesXattr), status);
}

DWORD attributesOfDescriptor(int fd, const ItemStatus& status) {
  return attributesFrom(readUserXattrOfDescriptor(fd, attributesXattr), status);
}

FILETIME creationTimeOf(const ItemLocation& location, const ItemStatus& status) {
  return creationTimeFrom(readUserXattr(location, creationTimeXattr), status);
}

FILETIME creationTimeOfDescriptor(int fd, const ItemStatus& status) {
  return creationTimeFrom(readUserXattrOfDescriptor(fd, creationTimeXattr), status);
}

int storeAttributeBits(const std::string& path, DWORD attributes) {
  DWORD bits = attributes & storedAttributeBits;
  int error = 0;
  // With no bits to keep, the xattr is removed rather than stored as zero; reading gives the same
  // result either way.
  if (bits == 0) {
    error = removeUserXattr(path, attributesXattr);
  } else {
    std::vector<std::uint8_t> value{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                    static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    error = writeUserXattr(path, attributesXattr, value);
  }
  // An error that xattrUnsupported accepts is returned as 0, so the caller sees success though
  // nothing was stored.
  return xattrUnsupported(error) ? 0 : error;
}

} // namespace norvex::daemon
