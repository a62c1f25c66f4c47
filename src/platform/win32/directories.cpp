#include "platform/win32/directories.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/security_store.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvex::daemon;

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  auto path = posixPathFromWin32(lpPathName);
  if (!path) {
    return FALSE;
  }
  if (::mkdir(path->c_str(), 0777) != 0) {
    int error = errno;
    if (error == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    return setLastErrorForPath(error, *path);
  }
  storeDescriptorOfNewItem(*path, lpSecurityAttributes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  auto path = posixPathFromWin32(lpPathName);
  if (!path) {
    return FALSE;
  }
  if (::rmdir(path->c_str()) != 0) {
    int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
      return FALSE;
    }
    struct stat status {};
    if (error == ENOTDIR && ::stat(path->c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      SetLastError(ERROR_DIRECTORY); // the item itself is a file
      return FALSE;
    }
    return setLastErrorForPath(error, *path);
  }
  return TRUE;
}
