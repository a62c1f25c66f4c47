/*
 * Implements the FileAllocationInfo case of SetFileInformationByHandle on a POSIX descriptor.
 * After checking the handle, the buffer, the value and write access, it compares the wanted
 * allocation with the file's current size, then either truncates the file or reserves space
 * without changing its size.
 */
#include "platform/win32/allocation.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvex::daemon {

BOOL setFileAllocation(HANDLE hFile, LPVOID lpFileInformation, DWORD dwBufferSize) {
  auto* object = handleObject(hFile, {HandleKind::File});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpFileInformation == nullptr || dwBufferSize < sizeof(FILE_ALLOCATION_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // AllocationSize is a signed 64-bit value, so a negative request is refused before any system
  // call.
  const std::int64_t allocation = static_cast<const FILE_ALLOCATION_INFO*>(lpFileInformation)->AllocationSize.QuadPart;
  if (allocation < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat status {};
  if (systemCalls().fstat(object->fd, &status) != 0) {
    return setLastErrorFromErrno(errno);
  }
  // Example: for a 100-byte file, 40 truncates it to 40 bytes, while 4096 reserves bytes 0..4096
  // and keeps the size at 100. With 0 on an empty file, neither branch runs and result stays 0.
  int result = 0;
  do {
    if (allocation < status.st_size) {
      result = systemCalls().ftruncate(object->fd, allocation);
    } else if (allocation > 0) {
      result = systemCalls().fallocate(object->fd, FALLOC_FL_KEEP_SIZE, 0, allocation);
    }
  } while (result != 0 && errno == EINTR);
  return result == 0 ? TRUE : setLastErrorFromErrno(errno);
}

} // namespace norvex::daemon
