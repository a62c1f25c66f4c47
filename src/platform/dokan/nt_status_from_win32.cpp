#include "platform/dokan/dokan_main.h"
#include "platform/win32/error_codes.h"

namespace {

struct Row {
  DWORD error;
  NTSTATUS status;
};

constexpr Row table[] = {
    {ERROR_SUCCESS, STATUS_SUCCESS},                                  // nothing failed
    {ERROR_INVALID_FUNCTION, STATUS_NOT_IMPLEMENTED},                 // the call is not provided
    {ERROR_FILE_NOT_FOUND, STATUS_OBJECT_NAME_NOT_FOUND},             // last component missing
    {ERROR_PATH_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND},             // a folder on the way missing
    {ERROR_TOO_MANY_OPEN_FILES, STATUS_TOO_MANY_OPENED_FILES},        // out of descriptors
    {ERROR_ACCESS_DENIED, STATUS_ACCESS_DENIED},                      // permission refused
    {ERROR_INVALID_HANDLE, STATUS_INVALID_HANDLE},                    // closed or foreign handle
    {ERROR_NOT_ENOUGH_MEMORY, STATUS_NO_MEMORY},                      // allocation failed
    {ERROR_INVALID_ACCESS, STATUS_ACCESS_DENIED},                     // access mode not allowed
    {ERROR_INVALID_DATA, STATUS_DATA_ERROR},                          // malformed contents
    {ERROR_OUTOFMEMORY, STATUS_NO_MEMORY},                            // allocation failed
    {ERROR_CURRENT_DIRECTORY, STATUS_CANNOT_DELETE},                  // folder in use cannot go
    {ERROR_NOT_SAME_DEVICE, STATUS_NOT_SAME_DEVICE},                  // move across disks
    {ERROR_NO_MORE_FILES, STATUS_NO_MORE_FILES},                      // end of a listing
    {ERROR_WRITE_PROTECT, STATUS_MEDIA_WRITE_PROTECTED},              // read-only disk
    {ERROR_NOT_READY, STATUS_DEVICE_NOT_READY},                       // disk not available
    {ERROR_WRITE_FAULT, STATUS_IO_DEVICE_ERROR},                      // the disk failed a write
    {ERROR_READ_FAULT, STATUS_IO_DEVICE_ERROR},                       // the disk failed a read
    {ERROR_GEN_FAILURE, STATUS_UNSUCCESSFUL},                         // unspecified device failure
    {ERROR_SHARING_VIOLATION, STATUS_SHARING_VIOLATION},              // another open forbids it
    {ERROR_LOCK_VIOLATION, STATUS_FILE_LOCK_CONFLICT},                // range locked by another
    {ERROR_HANDLE_EOF, STATUS_END_OF_FILE},                           // read at the end
    {ERROR_HANDLE_DISK_FULL, STATUS_DISK_FULL},                       // no space left
    {ERROR_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},                      // operation not supported
    {ERROR_DEV_NOT_EXIST, STATUS_NO_SUCH_DEVICE},                     // device gone
    {ERROR_FILE_EXISTS, STATUS_OBJECT_NAME_COLLISION},                // create of an existing file
    {ERROR_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},              // bad argument
    {ERROR_BROKEN_PIPE, STATUS_PIPE_BROKEN},                          // peer closed the pipe
    {ERROR_BUFFER_OVERFLOW, STATUS_BUFFER_OVERFLOW},                  // result did not fit
    {ERROR_DISK_FULL, STATUS_DISK_FULL},                              // no space left
    {ERROR_CALL_NOT_IMPLEMENTED, STATUS_NOT_IMPLEMENTED},             // the call is not provided
    {ERROR_SEM_TIMEOUT, STATUS_IO_TIMEOUT},                           // wait timed out
    {ERROR_INSUFFICIENT_BUFFER, STATUS_BUFFER_TOO_SMALL},             // caller's buffer too small
    {ERROR_INVALID_NAME, STATUS_OBJECT_NAME_INVALID},                 // name not allowed
    {ERROR_NEGATIVE_SEEK, STATUS_INVALID_PARAMETER},                  // position before the start
    {ERROR_DIR_NOT_EMPTY, STATUS_DIRECTORY_NOT_EMPTY},                // folder still has entries
    {ERROR_BAD_PATHNAME, STATUS_OBJECT_PATH_SYNTAX_BAD},              // malformed path
    {ERROR_BUSY, STATUS_DEVICE_BUSY},                                 // resource in use
    {ERROR_ALREADY_EXISTS, STATUS_OBJECT_NAME_COLLISION},             // item already there
    {ERROR_FILENAME_EXCED_RANGE, STATUS_NAME_TOO_LONG},               // name or path too long
    {ERROR_FILE_TOO_LARGE, STATUS_FILE_TOO_LARGE},                    // size beyond the limit
    {ERROR_MORE_DATA, STATUS_BUFFER_OVERFLOW},                        // more than the buffer took
    {ERROR_DIRECTORY, STATUS_NOT_A_DIRECTORY},                        // a folder was expected
    {ERROR_OPERATION_ABORTED, STATUS_CANCELLED},                      // cancelled
    {ERROR_NOACCESS, STATUS_ACCESS_VIOLATION},                        // bad buffer address
    {ERROR_IO_DEVICE, STATUS_IO_DEVICE_ERROR},                        // the disk reported an I/O error
    {ERROR_TOO_MANY_LINKS, STATUS_TOO_MANY_LINKS},                    // link count limit
    {ERROR_PRIVILEGE_NOT_HELD, STATUS_PRIVILEGE_NOT_HELD},            // needs a privilege
    {ERROR_INVALID_SECURITY_DESCR, STATUS_INVALID_SECURITY_DESCR},    // malformed descriptor
    {ERROR_TIMEOUT, STATUS_IO_TIMEOUT},                               // operation timed out
    {ERROR_CANT_RESOLVE_FILENAME, STATUS_REPARSE_POINT_NOT_RESOLVED}, // link loop
    // A link, FIFO, socket or device in the storage folder: refused, never opened, so EACCES.
    {ERROR_CANT_ACCESS_FILE, STATUS_ACCESS_DENIED},
};

} // namespace

NTSTATUS DokanNtStatusFromWin32(DWORD Error) {
  for (const Row& row : table) {
    if (row.error == Error) {
      return row.status;
    }
  }
  return STATUS_UNSUCCESSFUL;
}
