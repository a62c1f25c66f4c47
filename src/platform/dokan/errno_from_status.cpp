#include "platform/dokan/errno_from_status.h"

#include <cerrno>

namespace norvex::daemon {
namespace {

struct Row {
  NTSTATUS status;
  int error;
};

constexpr Row table[] = {
    {STATUS_BUFFER_OVERFLOW, EOVERFLOW},        // result larger than the buffer
    {STATUS_DEVICE_BUSY, EBUSY},                // resource in use
    {STATUS_UNSUCCESSFUL, EIO},                 // unspecified failure
    {STATUS_NOT_IMPLEMENTED, ENOSYS},           // the filesystem lacks the operation
    {STATUS_ACCESS_VIOLATION, EFAULT},          // bad buffer
    {STATUS_INVALID_HANDLE, EBADF},             // the handle has no usable state
    {STATUS_INVALID_PARAMETER, EINVAL},         // bad argument
    {STATUS_NO_SUCH_DEVICE, ENODEV},            // device gone
    {STATUS_NO_SUCH_FILE, ENOENT},              // item missing
    {STATUS_INVALID_DEVICE_REQUEST, EINVAL},    // request not valid for this item
    {STATUS_NO_MEMORY, ENOMEM},                 // allocation failed
    {STATUS_ACCESS_DENIED, EACCES},             // permission refused
    {STATUS_BUFFER_TOO_SMALL, ERANGE},          // caller's buffer too small
    {STATUS_OBJECT_NAME_INVALID, EINVAL},       // name not allowed
    {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},     // last component missing
    {STATUS_OBJECT_NAME_COLLISION, EEXIST},     // item already there
    {STATUS_OBJECT_PATH_INVALID, ENOTDIR},      // a component is not a folder
    {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT},     // a folder on the way missing
    {STATUS_OBJECT_PATH_SYNTAX_BAD, EINVAL},    // malformed path
    {STATUS_DATA_ERROR, EIO},                   // unreadable contents
    {STATUS_SHARING_VIOLATION, EBUSY},          // another open forbids it
    {STATUS_FILE_LOCK_CONFLICT, EAGAIN},        // range locked by another
    {STATUS_LOCK_NOT_GRANTED, EAGAIN},          // lock refused
    {STATUS_DELETE_PENDING, ENOENT},            // item is being deleted
    {STATUS_PRIVILEGE_NOT_HELD, EPERM},         // needs a privilege
    {STATUS_INVALID_SECURITY_DESCR, EINVAL},    // malformed descriptor
    {STATUS_DISK_FULL, ENOSPC},                 // no space left
    {STATUS_INSUFFICIENT_RESOURCES, ENOMEM},    // out of resources
    {STATUS_MEMORY_NOT_ALLOCATED, ENOMEM},      // allocation failed
    {STATUS_MEDIA_WRITE_PROTECTED, EROFS},      // read-only volume
    {STATUS_DEVICE_NOT_READY, EAGAIN},          // try again later
    {STATUS_IO_TIMEOUT, ETIMEDOUT},             // timed out
    {STATUS_FILE_IS_A_DIRECTORY, EISDIR},       // file operation on a folder
    {STATUS_NOT_SUPPORTED, EOPNOTSUPP},         // operation not supported
    {STATUS_NOT_SAME_DEVICE, EXDEV},            // move across volumes
    {STATUS_INVALID_USER_BUFFER, EFAULT},       // bad buffer
    {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},    // folder still has entries
    {STATUS_NOT_A_DIRECTORY, ENOTDIR},          // folder operation on a file
    {STATUS_NAME_TOO_LONG, ENAMETOOLONG},       // name or path too long
    {STATUS_TOO_MANY_OPENED_FILES, EMFILE},     // out of handles
    {STATUS_CANCELLED, ECANCELED},              // cancelled
    {STATUS_CANNOT_DELETE, EACCES},             // item may not be deleted
    {STATUS_PIPE_BROKEN, EPIPE},                // peer gone
    {STATUS_IO_DEVICE_ERROR, EIO},              // the storage failed
    {STATUS_TOO_MANY_LINKS, EMLINK},            // link count limit
    {STATUS_REPARSE_POINT_NOT_RESOLVED, ELOOP}, // link loop
    {STATUS_FILE_TOO_LARGE, EFBIG},             // size beyond the limit
    {STATUS_GENERIC_COMMAND_FAILED, EIO},       // the filesystem's catch-all failure
};

} // namespace

int errnoFromNtStatus(NTSTATUS status) {
  if (NT_SUCCESS(status)) {
    return 0;
  }
  for (const Row& row : table) {
    if (row.status == status) {
      return row.error;
    }
  }
  return EIO;
}

} // namespace norvex::daemon
