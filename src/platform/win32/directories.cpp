/*
 * Creates and removes folders through an ItemLocation, so a path beneath a confined folder is
 * handled relative to its parent's descriptor and any other path as the system resolves it. Both
 * calls retry on EINTR, then turn errno into Win32 errors, checking the Windows-specific cases
 * first.
 */
#include "platform/win32/directories.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/resolved_folders.h"
#include "platform/win32/security_store.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvex::daemon;

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::string path;
  auto location = locateItem(lpPathName, path);
  if (!location) {
    return FALSE;
  }
  int error = 0;
  // Storage folders are the user's alone whatever the umask; elsewhere the umask decides.
  mode_t mode = location->confined() ? 0700 : 0777;
  int made = -1;
  do {
    made = systemCalls().mkdirat(location->folder(), location->name(), mode);
  } while (made != 0 && errno == EINTR);
  if (made != 0) {
    error = errno;
    // Reported as ERROR_ALREADY_EXISTS rather than the table's ERROR_FILE_EXISTS, whatever kind of
    // item is there.
    if (error == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    return setLastErrorForPath(error, path);
  }
  if (location->confined()) {
    // mkdirat's mode is reduced by the umask, so the confined folder is set to exactly 0700
    // afterwards; the result is not checked.
    location->changeMode(mode);
  }
  // The folder already exists at this point, so the descriptor is stored on it.
  storeDescriptorOfNewItem(path, lpSecurityAttributes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string path;
  auto location = locateItem(lpPathName, path);
  if (!location) {
    return FALSE;
  }
  int error = 0;
  int removed = -1;
  do {
    removed = systemCalls().unlinkat(location->folder(), location->name(), AT_REMOVEDIR);
  } while (removed != 0 && errno == EINTR);
  if (removed != 0) {
    error = errno;
    // EEXIST is taken as well because POSIX allows either errno for a non-empty folder.
    if (error == ENOTEMPTY || error == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
      return FALSE;
    }
    int statusError = 0;
    auto status = location->status(statusError);
    // ENOTDIR can also mean a component on the way is a file; the status tells the two apart, and
    // only a non-folder item gives ERROR_DIRECTORY.
    if (error == ENOTDIR && status && !status->isDirectory) {
      SetLastError(ERROR_DIRECTORY); // the item itself is a file
      return FALSE;
    }
    return setLastErrorForPath(error, path);
  }
  forgetResolvedFolders(); // a folder opened as this path is gone
  return TRUE;
}
