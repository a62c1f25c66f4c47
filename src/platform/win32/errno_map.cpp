#include "platform/win32/errno_map.h"

#include "platform/win32/confinement.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>

namespace norvex::daemon {
namespace {

constexpr auto errnoTable = std::to_array<ErrnoMapping>({
    {EPERM, ERROR_ACCESS_DENIED},               // operation not permitted to this user
    {ENOENT, ERROR_FILE_NOT_FOUND},             // last component missing (path-aware variant below)
    {ESRCH, ERROR_INVALID_PARAMETER},           // no such process: a bad argument for our calls
    {EINTR, ERROR_OPERATION_ABORTED},           // interrupted by a signal before anything happened
    {EIO, ERROR_IO_DEVICE},                     // the device failed the transfer
    {ENXIO, ERROR_FILE_NOT_FOUND},              // no device/listener behind the name
    {E2BIG, ERROR_INVALID_PARAMETER},           // argument list too long
    {EBADF, ERROR_INVALID_HANDLE},              // descriptor closed or of the wrong mode
    {EAGAIN, ERROR_PIPE_BUSY},                  // would block: a full listen queue on connect
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},          // kernel out of memory
    {EACCES, ERROR_ACCESS_DENIED},              // permission bits refuse the access
    {EFAULT, ERROR_NOACCESS},                   // a buffer address the kernel cannot use
    {EBUSY, ERROR_BUSY},                        // item in use (a mount point, for example)
    {EEXIST, ERROR_FILE_EXISTS},                // the item to create is already there
    {EXDEV, ERROR_NOT_SAME_DEVICE},             // rename across file systems
    {ENODEV, ERROR_DEV_NOT_EXIST},              // no such device
    {ENOTDIR, ERROR_PATH_NOT_FOUND},            // a folder component of the path is a file
    {EISDIR, ERROR_ACCESS_DENIED},              // file operation on a folder, refused as on Windows
    {EINVAL, ERROR_INVALID_PARAMETER},          // bad argument (offset, flags, name)
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},        // system-wide descriptor table full
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},        // this process's descriptor table full
    {ETXTBSY, ERROR_SHARING_VIOLATION},         // a running program's file opened for writing
    {EFBIG, ERROR_FILE_TOO_LARGE},              // beyond the largest file size
    {ENOSPC, ERROR_DISK_FULL},                  // no space left on the device
    {ESPIPE, ERROR_INVALID_PARAMETER},          // seek on a pipe
    {EROFS, ERROR_WRITE_PROTECT},               // read-only file system
    {EMLINK, ERROR_TOO_MANY_LINKS},             // too many links to the item
    {EPIPE, ERROR_NO_DATA},                     // write to a closed pipe: "the pipe is being closed"
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},        // result larger than the buffer (xattr reads)
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}, // name or path too long
    {ENOLCK, ERROR_LOCK_VIOLATION},             // no lock available
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},       // system call missing in this kernel
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},           // folder still holds entries
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},       // symbolic link loop
    {ENODATA, ERROR_INVALID_DATA},              // missing extended attribute read as data
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},     // a value does not fit its type
    {ENOTSOCK, ERROR_BAD_PIPE},                 // the pipe's name is not a socket
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},          // not supported here (also ENOTSUP)
    {ECONNREFUSED, ERROR_FILE_NOT_FOUND},       // nothing listens on the pipe's socket
    {ECONNRESET, ERROR_BROKEN_PIPE},            // the peer dropped the connection
    {ENOTCONN, ERROR_PIPE_NOT_CONNECTED},       // the pipe is not connected
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},             // the wait ran out of time
    {EDQUOT, ERROR_DISK_FULL},                  // the user's disk quota is used up
    {ESTALE, ERROR_FILE_NOT_FOUND},             // a network file handle whose item is gone
    {ECANCELED, ERROR_OPERATION_ABORTED},       // operation cancelled
    // Never from the kernel here: this layer's refusal of a storage item that is a link, FIFO,
    // socket or device (confinement.h). "Cannot access the file": the item is never opened.
    {refusedItemErrno, ERROR_CANT_ACCESS_FILE},
});

bool parentFolderExists(const std::string& posixPath) {
  auto slash = posixPath.find_last_of('/');
  if (slash == std::string::npos) {
    return true; // relative to the working folder, which exists
  }
  std::string parent = slash == 0 ? std::string("/") : posixPath.substr(0, slash);
  int error = 0;
  auto status = statusOfPath(parent, error);
  return status && status->isDirectory;
}

} // namespace

std::span<const ErrnoMapping> errnoMappings() { return errnoTable; }

DWORD win32ErrorFromErrno(int errnoValue) {
  for (const auto& row : errnoTable) {
    if (row.errnoValue == errnoValue) {
      return row.win32Error;
    }
  }
  return ERROR_GEN_FAILURE;
}

BOOL setLastErrorFromErrno(int errnoValue) {
  SetLastError(win32ErrorFromErrno(errnoValue));
  return FALSE;
}

BOOL setLastErrorForItem(int errnoValue, const ItemLocation& location) {
  if (errnoValue == ENOENT && location.confined()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return setLastErrorForPath(errnoValue, location.path());
}

BOOL setLastErrorForPath(int errnoValue, const std::string& posixPath) {
  if (errnoValue == ENOENT && !parentFolderExists(posixPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return setLastErrorFromErrno(errnoValue);
}

} // namespace norvex::daemon
