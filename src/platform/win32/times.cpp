/*
 * Sets the times of a file or folder handle. Access and write times become timespecs and go to
 * futimens, or, for an attribute-only handle, to utimensat on its descriptor link; either call is
 * retried while interrupted. A creation time is written as eight bytes of ticks into a user
 * extended attribute. A failure sets the last error and returns FALSE, and the later steps are
 * skipped.
 */
#include "platform/win32/times.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_time.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_location.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/user_xattr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace norvex::daemon;

namespace {

struct timespec toTimespec(const FILETIME* time) {
  if (time == nullptr) {
    // UTIME_OMIT makes either call leave that time unchanged.
    return timespec{0, UTIME_OMIT};
  }
  UnixTime unix = unixFromFileTimeTicks(ticksFromFileTime(*time));
  return timespec{static_cast<time_t>(unix.seconds), static_cast<long>(unix.nanoseconds)};
}

} // namespace

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpLastAccessTime != nullptr || lpLastWriteTime != nullptr) {
    struct timespec times[2] = {toTimespec(lpLastAccessTime), toTimespec(lpLastWriteTime)};
    // An attribute-only descriptor cannot carry the change; its descriptor link leads to the
    // very item, wherever it has moved since it was opened.
    int result = -1;
    do {
      result = object->attributesOnly ? systemCalls().utimensat(AT_FDCWD, descriptorPath(object->fd).c_str(), times, 0)
                                      : systemCalls().futimens(object->fd, times);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      return setLastErrorFromErrno(errno);
    }
  }
  if (lpCreationTime != nullptr) {
    std::uint64_t ticks = ticksFromFileTime(*lpCreationTime);
    std::vector<std::uint8_t> value(8);
    for (std::size_t i = 0; i < 8; ++i) {
      // Least significant byte first: ticks 0x0102 give bytes 02 01, then six zeros.
      value[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    }
    int error = writeUserXattrOfDescriptor(object->fd, creationTimeXattr, value);
    // Where extended attributes are unsupported, the creation time is dropped and the call still
    // succeeds.
    if (error != 0 && !xattrUnsupported(error)) {
      return setLastErrorFromErrno(error);
    }
  }
  return TRUE;
}
