#include "platform/win32/files.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_pointer.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/held_item.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pipe_client.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/security_store.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvex::daemon;

namespace {

constexpr DWORD readRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | MAXIMUM_ALLOWED;
constexpr DWORD writeRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | MAXIMUM_ALLOWED;

HANDLE failWith(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE failForPath(int error, const std::string& path) {
  setLastErrorForPath(error, path);
  return INVALID_HANDLE_VALUE;
}

HANDLE failForItem(int error, const ItemLocation& location) {
  setLastErrorForItem(error, location);
  return INVALID_HANDLE_VALUE;
}

DWORD volumeSerialOf(const ItemStatus& status) { return status.deviceMajor << 20 ^ status.deviceMinor; }

// One open as asked for.
struct OpenAsked {
  DWORD access;
  DWORD disposition;
  DWORD flagsAndAttributes;
  const SECURITY_ATTRIBUTES* security;
};

// Opens the folder found at the name. A handle for attributes and security alone, or one on a
// folder that may not be listed, keeps the hold itself: times, attributes and renames still work.
HANDLE openFolder(HeldItem& held, const std::string& path, const OpenAsked& asked) {
  if (asked.disposition == CREATE_NEW) {
    return failWith(ERROR_FILE_EXISTS);
  }
  if (asked.disposition != OPEN_EXISTING && asked.disposition != OPEN_ALWAYS) {
    return failWith(ERROR_ACCESS_DENIED); // a folder cannot be overwritten or truncated
  }
  int fd = -1;
  bool attributesOnly = (asked.access & (readRights | writeRights)) == 0;
  if (!attributesOnly) {
    int error = 0;
    fd = held.reopen(O_RDONLY | O_DIRECTORY, error);
    if (fd < 0 && error != EACCES) {
      return failForPath(error, path);
    }
    attributesOnly = fd < 0;
  }
  if (attributesOnly) {
    fd = held.release();
  }
  auto* object = new HandleObject(HandleKind::Directory, fd, path);
  object->attributesOnly = attributesOnly;
  SetLastError(asked.disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return toHandle(object);
}

// What a file handle may do, and the flags of its open(2).
struct FileAccess {
  bool read = false;
  bool write = false;
  bool truncates = false;
  int flags = O_RDONLY;
};

// `readOnly`: the file there has the read-only attribute (its owner may not write it).
FileAccess fileAccess(const OpenAsked& asked, bool readOnly) {
  FileAccess result;
  result.read = (asked.access & readRights) != 0;
  result.write = (asked.access & writeRights) != 0;
  result.truncates = asked.disposition == CREATE_ALWAYS || asked.disposition == TRUNCATE_EXISTING;
  // The read-only attribute does not refuse a write asked for by name: who may write is decided
  // above this layer (the kernel checks the modes the drive shows, and root may write any file).
  if ((asked.access & MAXIMUM_ALLOWED) != 0 && readOnly) {
    result.write = false;
  }
  result.flags = result.write ? (result.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if ((asked.flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0) {
    result.flags |= O_DSYNC;
  }
  return result;
}

HANDLE fileHandle(int fd, const std::string& path, const FileAccess& access, bool attributesOnly) {
  auto* object = new HandleObject(HandleKind::File, fd, path);
  object->canRead = access.read;
  object->canWrite = access.write;
  object->attributesOnly = attributesOnly;
  return toHandle(object);
}

// Opens the file found at the name. A handle for attributes and security alone keeps the hold
// itself, which never opens the file's data.
HANDLE openExistingFile(HeldItem& held, const std::string& path, const OpenAsked& asked) {
  const FileAccess access = fileAccess(asked, (held.status().mode & S_IWUSR) == 0);
  if (asked.disposition == CREATE_NEW) {
    return failWith(ERROR_FILE_EXISTS);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!access.read && !access.write && !access.truncates) {
    handle = fileHandle(held.release(), path, access, true);
  } else {
    int error = 0;
    const int fd = held.reopenPastReadOnly(access.flags | (access.truncates ? O_TRUNC : 0), error);
    if (fd < 0) {
      return failForPath(error, path);
    }
    handle = fileHandle(fd, path, access, false);
  }
  // A file that CREATE_ALWAYS overwrites takes the given bits in place of its own.
  if (asked.disposition == CREATE_ALWAYS) {
    storeAttributeBits(path, asked.flagsAndAttributes);
  }
  const bool reportsExisting = asked.disposition == CREATE_ALWAYS || asked.disposition == OPEN_ALWAYS;
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Makes the file at a name found free. `taken` is set, and nothing is made, when an item took the
// name since it was looked at.
HANDLE createFile(const ItemLocation& location, const OpenAsked& asked, bool& taken) {
  taken = false;
  // Nothing there is read-only yet, so nothing is refused before the create.
  const FileAccess access = fileAccess(asked, false);
  // Storage files are the user's alone whatever the umask; elsewhere the umask decides as usual.
  const bool readOnlyNew = (asked.flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  const mode_t mode = location.confined() ? (readOnlyNew ? 0400 : 0600) : (readOnlyNew ? 0444 : 0666);
  int error = 0;
  // O_CREAT | O_EXCL makes a regular file or nothing: the new item needs no look at its type.
  const int fd = location.open(access.flags | O_CREAT | O_EXCL, mode, error);
  if (fd < 0) {
    taken = error == EEXIST;
    return failForItem(error, location);
  }
  HANDLE handle = fileHandle(fd, location.path(), access, false);
  // A file this open made has no stored bits yet: only bits to set need a write.
  if ((asked.flagsAndAttributes & storedAttributeBits) != 0) {
    storeAttributeBits(location.path(), asked.flagsAndAttributes);
  }
  storeDescriptorOfNewItem(location.path(), asked.security);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

} // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  if (lpFileName == nullptr) {
    return failWith(ERROR_INVALID_PARAMETER);
  }
  if (hTemplateFile != nullptr && hTemplateFile != INVALID_HANDLE_VALUE) {
    return failWith(ERROR_NOT_SUPPORTED);
  }
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    return failWith(ERROR_INVALID_PARAMETER);
  }
  if ((dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0) {
    return failWith(ERROR_NOT_SUPPORTED); // refused rather than silently not deleting
  }
  std::u16string_view name(lpFileName);
  if (isPipePath(name)) {
    return openPipeClient(name);
  }
  auto path = posixPathFromWin32(name);
  if (!path) {
    return INVALID_HANDLE_VALUE;
  }
  int error = 0;
  auto location = ItemLocation::resolve(*path, error);
  if (!location) {
    return failForPath(error, *path);
  }
  const OpenAsked asked{dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes, lpSecurityAttributes};
  if (dwCreationDisposition == TRUNCATE_EXISTING && (dwDesiredAccess & writeRights) == 0) {
    return failWith(ERROR_ACCESS_DENIED); // whatever is or is not there
  }
  // No check-then-act gap: what is at the name is what the hold found, and a name found free is
  // taken by an exclusive create, looked at again when something got there first.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto held = location->hold(error);
    if (held && held->status().isDirectory) {
      if ((dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        return failWith(ERROR_ACCESS_DENIED);
      }
      return openFolder(*held, *path, asked);
    }
    if (held) {
      return openExistingFile(*held, *path, asked);
    }
    if (error != ENOENT || dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
      return failForItem(error, *location);
    }
    bool taken = false;
    HANDLE created = createFile(*location, asked, taken);
    if (!taken) {
      return created;
    }
    if (dwCreationDisposition == CREATE_NEW) {
      return failWith(ERROR_FILE_EXISTS);
    }
  }
  return failForPath(EAGAIN, *path);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Pipe, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpNumberOfBytesRead != nullptr) {
    *lpNumberOfBytesRead = 0;
  }
  if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = static_cast<char*>(lpBuffer);
  if (object->kind == HandleKind::Pipe) {
    if (nNumberOfBytesToRead == 0) {
      return TRUE;
    }
    ssize_t got = -1;
    do {
      got = ::recv(object->fd, bytes, nNumberOfBytesToRead, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      return setLastErrorFromErrno(errno);
    }
    if (got == 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (lpNumberOfBytesRead != nullptr) {
      *lpNumberOfBytesRead = static_cast<DWORD>(got);
    }
    return TRUE;
  }
  if (object->kind == HandleKind::Directory) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!object->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // At the handle's own pointer unless an OVERLAPPED names the place; either way one positioned
  // read per call, and only a transfer at the pointer moves it.
  const bool atPointer = lpOverlapped == nullptr;
  const off_t offset =
      atPointer
          ? object->position
          : static_cast<off_t>((static_cast<std::uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    ssize_t got = systemCalls().pread(object->fd, bytes + total, nNumberOfBytesToRead - total, offset + total);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      if (atPointer) {
        object->position += total;
      }
      if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = total;
      }
      return setLastErrorFromErrno(error);
    }
    if (got == 0) {
      break;
    }
    total += static_cast<DWORD>(got);
  }
  if (atPointer) {
    object->position += total;
  }
  if (lpNumberOfBytesRead != nullptr) {
    *lpNumberOfBytesRead = total;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Pipe, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpNumberOfBytesWritten != nullptr) {
    *lpNumberOfBytesWritten = 0;
  }
  if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (object->kind == HandleKind::Directory) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (object->kind == HandleKind::File && !object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto* bytes = static_cast<const char*>(lpBuffer);
  // As ReadFile: one positioned write per call, at the handle's pointer or the OVERLAPPED's place.
  const bool atPointer = lpOverlapped == nullptr && object->kind == HandleKind::File;
  const off_t offset =
      atPointer || object->kind == HandleKind::Pipe
          ? object->position
          : static_cast<off_t>((static_cast<std::uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    ssize_t put = -1;
    std::size_t rest = nNumberOfBytesToWrite - total;
    if (object->kind == HandleKind::Pipe) {
      put = ::send(object->fd, bytes + total, rest, MSG_NOSIGNAL);
    } else {
      put = systemCalls().pwrite(object->fd, bytes + total, rest, offset + total);
    }
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      if (atPointer) {
        object->position += total;
      }
      if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = total;
      }
      return setLastErrorFromErrno(error);
    }
    total += static_cast<DWORD>(put);
  }
  if (atPointer) {
    object->position += total;
  }
  if (lpNumberOfBytesWritten != nullptr) {
    *lpNumberOfBytesWritten = total;
  }
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto* object = handleObject(hFile, {HandleKind::File});
  if (object == nullptr) {
    return FALSE;
  }
  std::int64_t size = 0;
  if (dwMoveMethod == FILE_END) {
    struct stat status {};
    if (systemCalls().fstat(object->fd, &status) != 0) {
      return setLastErrorFromErrno(errno);
    }
    size = status.st_size;
  }
  const PointerMove moved = movePointer(object->position, size, liDistanceToMove.QuadPart, dwMoveMethod);
  if (moved.error != ERROR_SUCCESS) {
    SetLastError(moved.error);
    return FALSE;
  }
  object->position = moved.position;
  const std::int64_t position = moved.position;
  if (lpNewFilePointer != nullptr) {
    lpNewFilePointer->QuadPart = position;
  }
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto* object = handleObject(hFile, {HandleKind::File});
  if (object == nullptr) {
    return FALSE;
  }
  if (!object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int result = -1;
  do {
    result = systemCalls().ftruncate(object->fd, object->position);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? TRUE : setLastErrorFromErrno(errno);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto* object = handleObject(hFile, {HandleKind::File});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpFileSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat status {};
  if (systemCalls().fstat(object->fd, &status) != 0) {
    return setLastErrorFromErrno(errno);
  }
  lpFileSize->QuadPart = status.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Directory, HandleKind::Pipe});
  if (object == nullptr) {
    return FALSE;
  }
  if (object->kind == HandleKind::Pipe) {
    return TRUE; // a socket has nothing to write back
  }
  if (object->attributesOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int result = -1;
  do {
    result = systemCalls().fsync(object->fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? TRUE : setLastErrorFromErrno(errno);
}

BOOL CloseHandle(HANDLE hObject) {
  auto* object = handleObject(hObject, {HandleKind::File, HandleKind::Directory, HandleKind::Pipe});
  if (object == nullptr) {
    return FALSE;
  }
  delete object;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpFileInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int error = 0;
  auto status = statusOfDescriptor(object->fd, error);
  if (!status) {
    return setLastErrorFromErrno(error);
  }
  BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
  // Through the descriptor: the path the handle was opened under may lead elsewhere once a
  // folder above the item has been renamed.
  info.dwFileAttributes = attributesOfDescriptor(object->fd, *status);
  info.ftCreationTime = creationTimeOfDescriptor(object->fd, *status);
  info.ftLastAccessTime = fileTimeFromTicks(fileTimeTicksFromUnix(status->accessTime));
  info.ftLastWriteTime = fileTimeFromTicks(fileTimeTicksFromUnix(status->writeTime));
  info.dwVolumeSerialNumber = volumeSerialOf(*status);
  std::uint64_t size = status->isDirectory ? 0 : status->size;
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(status->links);
  info.nFileIndexHigh = static_cast<DWORD>(status->inode >> 32);
  info.nFileIndexLow = static_cast<DWORD>(status->inode);
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if ((FileInformationClass != FileIdInfo && FileInformationClass != FileBasicInfo) || lpFileInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwBufferSize < (FileInformationClass == FileIdInfo ? sizeof(FILE_ID_INFO) : sizeof(FILE_BASIC_INFO))) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  int error = 0;
  auto status = statusOfDescriptor(object->fd, error);
  if (!status) {
    return setLastErrorFromErrno(error);
  }
  if (FileInformationClass == FileBasicInfo) {
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart =
        static_cast<LONGLONG>(ticksFromFileTime(creationTimeOfDescriptor(object->fd, *status)));
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(fileTimeTicksFromUnix(status->accessTime));
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(fileTimeTicksFromUnix(status->writeTime));
    basic.ChangeTime.QuadPart = static_cast<LONGLONG>(fileTimeTicksFromUnix(status->changeTime));
    basic.FileAttributes = attributesOfDescriptor(object->fd, *status);
    std::memcpy(lpFileInformation, &basic, sizeof basic);
    return TRUE;
  }
  FILE_ID_INFO info{};
  info.VolumeSerialNumber = volumeSerialOf(*status);
  for (std::size_t i = 0; i < 8; ++i) {
    info.FileId.Identifier[i] = static_cast<BYTE>(status->inode >> (8 * i));
  }
  std::memcpy(lpFileInformation, &info, sizeof info);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  std::string path;
  auto location = locateItem(lpFileName, path);
  if (!location) {
    return FALSE;
  }
  int error = 0;
  // The item itself, never what a link at its name points to; a link is removed as a link.
  auto status = statusAt(location->folder(), location->name(), AT_SYMLINK_NOFOLLOW, error);
  if (!status) {
    return setLastErrorForItem(error, *location);
  }
  bool isLink = S_ISLNK(status->mode);
  if (status->isDirectory || (!isLink && (status->mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int result = -1;
  do {
    result = systemCalls().unlinkat(location->folder(), location->name(), 0);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? TRUE : setLastErrorForPath(errno, path);
}
