/*
 * Turns a POSIX open's flags and mode into the disposition, access rights and attributes a
 * kernel-side create takes, and reads an open's NTSTATUS back as an errno.
 */
#include "platform/dokan/open_request.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/kernel_create.h"

namespace norvex::daemon {

ULONG dispositionFromOpenFlags(int flags) {
  // O_EXCL only matters together with O_CREAT; on its own it is ignored, since the last line never
  // tests it.
  if (flags & O_CREAT) {
    if (flags & O_EXCL) {
      return FILE_CREATE;
    }
    return (flags & O_TRUNC) ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  }
  return (flags & O_TRUNC) ? FILE_OVERWRITE : FILE_OPEN;
}

ACCESS_MASK accessFromOpenFlags(int flags) {
  switch (flags & O_ACCMODE) {
  case O_WRONLY: return FILE_GENERIC_WRITE;
  case O_RDWR: return FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  default: return FILE_GENERIC_READ;
  }
}

int openErrno(NTSTATUS status, ULONG disposition) {
  if (status == STATUS_OBJECT_NAME_COLLISION &&
      (disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE)) {
    return 0;
  }
  return errnoFromNtStatus(status);
}

DWORD attributesForCreate(mode_t mode) { return (mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY; }

DWORD attributesForMode(DWORD current, mode_t mode) {
  // FILE_ATTRIBUTE_NORMAL may not stand with other bits, so it is dropped first; e.g.
  // READONLY|ARCHIVE chmodded to 0644 leaves ARCHIVE, and NORMAL chmodded to 0444 leaves READONLY.
  DWORD result = current & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
  if (mode & S_IWUSR) {
    result &= ~FILE_ATTRIBUTE_READONLY;
  } else {
    result |= FILE_ATTRIBUTE_READONLY;
  }
  return result == 0 ? FILE_ATTRIBUTE_NORMAL : result;
}

} // namespace norvex::daemon
