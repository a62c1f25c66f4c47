#include "platform/win32/files.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_pointer.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pipe_client.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/security_store.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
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

HANDLE openFolder(const ItemLocation& location, DWORD disposition) {
  const std::string& path = location.path();
  if (disposition == CREATE_NEW) {
    return failWith(ERROR_FILE_EXISTS);
  }
  if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
    return failWith(ERROR_ACCESS_DENIED); // a folder cannot be overwritten or truncated
  }
  bool attributesOnly = false;
  int error = 0;
  int fd = location.open(O_RDONLY | O_DIRECTORY, 0, error);
  if (fd < 0 && error == EACCES) {
    // Listing is not allowed, but times, attributes and renames still are.
    fd = location.open(O_PATH | O_DIRECTORY, 0, error);
    attributesOnly = true;
  }
  if (fd < 0) {
    return failForPath(error, path);
  }
  auto* object = new HandleObject(HandleKind::Directory, fd, path);
  object->attributesOnly = attributesOnly;
  SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return toHandle(object);
}

struct OpenedFile {
  int fd = -1;
  bool existed = false;
  int error = 0;
};

// Opens without a check-then-act gap: whether the item existed is what the successful open
// itself found.
OpenedFile openWithDisposition(const ItemLocation& location, int accessFlags, DWORD disposition, mode_t mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = -1;
    int error = 0;
    switch (disposition) {
    case CREATE_NEW:
      fd = location.open(accessFlags | O_CREAT | O_EXCL, mode, error);
      return fd < 0 ? OpenedFile{-1, false, error} : OpenedFile{fd, false, 0};
    case OPEN_EXISTING:
      fd = location.open(accessFlags, 0, error);
      return fd < 0 ? OpenedFile{-1, false, error} : OpenedFile{fd, true, 0};
    case TRUNCATE_EXISTING:
      fd = location.open(accessFlags | O_TRUNC, 0, error);
      return fd < 0 ? OpenedFile{-1, false, error} : OpenedFile{fd, true, 0};
    case OPEN_ALWAYS:
    case CREATE_ALWAYS: {
      int existingFlags = accessFlags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0);
      fd = location.open(existingFlags, 0, error);
      if (fd >= 0) {
        return OpenedFile{fd, true, 0};
      }
      if (error != ENOENT) {
        return OpenedFile{-1, false, error};
      }
      fd = location.open(accessFlags | O_CREAT | O_EXCL, mode, error);
      if (fd >= 0) {
        return OpenedFile{fd, false, 0};
      }
      if (error != EEXIST) {
        return OpenedFile{-1, false, error};
      }
      continue; // created by someone else in between: open it as existing
    }
    default: return OpenedFile{-1, false, EINVAL};
    }
  }
  return OpenedFile{-1, false, EAGAIN};
}

HANDLE openFile(const ItemLocation& location, DWORD access, DWORD disposition, DWORD flagsAndAttributes,
                const SECURITY_ATTRIBUTES* security, const std::optional<ItemStatus>& before) {
  const std::string& path = location.path();
  bool wantsRead = (access & readRights) != 0;
  bool wantsWrite = (access & writeRights) != 0;
  if (disposition == TRUNCATE_EXISTING && !wantsWrite) {
    return failWith(ERROR_ACCESS_DENIED);
  }
  // The read-only attribute refuses writing to every user, root included, as on Windows.
  bool readOnly = before && (before->mode & S_IWUSR) == 0;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (readOnly && (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0) {
    return failWith(ERROR_ACCESS_DENIED);
  }
  if (readOnly && truncates) {
    return failWith(ERROR_ACCESS_DENIED);
  }
  if ((access & MAXIMUM_ALLOWED) != 0 && readOnly) {
    wantsWrite = false;
  }
  int accessFlags = wantsWrite ? (wantsRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  if ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0) {
    accessFlags |= O_DSYNC;
  }
  // Storage files are the user's alone whatever the umask; elsewhere the umask decides as usual.
  bool readOnlyNew = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  mode_t mode = location.confined() ? (readOnlyNew ? 0400 : 0600) : (readOnlyNew ? 0444 : 0666);

  OpenedFile opened = openWithDisposition(location, accessFlags, disposition, mode);
  bool attributesOnly = false;
  if (opened.fd < 0 && opened.error == EACCES && !wantsRead && !wantsWrite && !truncates) {
    // Attribute and security access needs no data access.
    opened = openWithDisposition(location, O_PATH, disposition == OPEN_ALWAYS ? OPEN_EXISTING : disposition, mode);
    attributesOnly = true;
  }
  if (opened.fd < 0) {
    if (opened.error == EEXIST) {
      return failWith(ERROR_FILE_EXISTS);
    }
    return failForPath(opened.error, path);
  }
  int error = 0;
  auto status = statusOfDescriptor(opened.fd, error);
  if (!status || status->isDirectory) {
    // Replaced by a folder between the first look and the open.
    systemCalls().close(opened.fd);
    return failWith(status ? ERROR_ACCESS_DENIED : win32ErrorFromErrno(error));
  }
  auto* object = new HandleObject(HandleKind::File, opened.fd, path);
  object->canRead = wantsRead;
  object->canWrite = wantsWrite;
  object->attributesOnly = attributesOnly;
  // A file this open made has no stored bits yet: only bits to set need a write. A file that
  // CREATE_ALWAYS overwrites takes the given bits in place of its own.
  const bool bitsToSet = (flagsAndAttributes & storedAttributeBits) != 0;
  if ((!opened.existed && bitsToSet) || (opened.existed && disposition == CREATE_ALWAYS)) {
    storeAttributeBits(path, flagsAndAttributes);
  }
  if (!opened.existed) {
    storeDescriptorOfNewItem(path, security);
  }
  bool reportsExisting = opened.existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return toHandle(object);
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
  auto before = location->status(error);
  if (!before && error != ENOENT) {
    return failForPath(error, *path);
  }
  if (before && before->isDirectory) {
    if ((dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
      return failWith(ERROR_ACCESS_DENIED);
    }
    return openFolder(*location, dwCreationDisposition);
  }
  return openFile(*location, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes, lpSecurityAttributes,
                  before);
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
  info.dwVolumeSerialNumber = status->deviceMajor << 20 ^ status->deviceMinor;
  std::uint64_t size = status->isDirectory ? 0 : status->size;
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(status->links);
  info.nFileIndexHigh = static_cast<DWORD>(status->inode >> 32);
  info.nFileIndexLow = static_cast<DWORD>(status->inode);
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
    return setLastErrorForPath(error, path);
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
