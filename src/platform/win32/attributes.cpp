/*
 * Maps Win32 file attributes onto a path found by locateItem. The read side builds them from the
 * item's status; the write side turns READONLY into permission bits, then stores the full
 * attribute set with storeAttributeBits.
 */
#include "platform/win32/attributes.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"

#include <sys/stat.h>

using namespace norvex::daemon;

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path;
  auto location = locateItem(lpFileName, path);
  if (!location) {
    return INVALID_FILE_ATTRIBUTES;
  }
  int error = 0;
  auto status = location->status(error);
  if (!status) {
    // ENOENT beneath a confined folder becomes ERROR_FILE_NOT_FOUND without probing the parent
    // folder.
    setLastErrorForItem(error, *location);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(*location, *status);
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  std::string path;
  auto location = locateItem(lpFileName, path);
  if (!location) {
    return FALSE;
  }
  int error = 0;
  auto status = location->status(error);
  if (!status) {
    return setLastErrorForPath(error, path);
  }
  mode_t permissions = status->mode & 07777;
  // Example: 0644 with READONLY becomes 0444; 0444 without it becomes 0644. The file-type bits
  // were already masked off by 07777.
  mode_t wanted =
      (dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? (permissions & ~mode_t(0222)) : (permissions | S_IWUSR);
  // changeMode is skipped when the bits are already as wanted.
  if (wanted != permissions && (error = location->changeMode(wanted)) != 0) {
    return setLastErrorForPath(error, path);
  }
  error = storeAttributeBits(path, dwFileAttributes);
  return error == 0 ? TRUE : setLastErrorForPath(error, path);
}
