// The one mapping from POSIX errno values to Win32 error codes, and the helpers that leave the
// result as the thread's last error. Stateless and thread-safe.
#pragma once

#include "platform/win32/types.h"

#include <span>
#include <string>

namespace norvex::daemon {

struct ErrnoMapping {
  int errnoValue;
  DWORD win32Error;
};

// Every row of the table, for tests and diagnostics.
std::span<const ErrnoMapping> errnoMappings();

// ENOENT gives ERROR_FILE_NOT_FOUND here; use setLastErrorForPath when a path is at hand. An
// errno the table lacks gives ERROR_GEN_FAILURE.
DWORD win32ErrorFromErrno(int errnoValue);

// Sets the last error from errnoValue; always returns FALSE so callers can `return` it.
BOOL setLastErrorFromErrno(int errnoValue);

// As setLastErrorFromErrno, except that ENOENT becomes ERROR_PATH_NOT_FOUND when the folder
// that should hold `posixPath` is itself missing.
BOOL setLastErrorForPath(int errnoValue, const std::string& posixPath);

class ItemLocation;

// The same for an item at a location already resolved. Beneath a confined folder the holding
// folder was reached by the resolution, so a missing item is ERROR_FILE_NOT_FOUND without a
// second look (a folder removed since then answers the same; both are "not found" to callers).
BOOL setLastErrorForItem(int errnoValue, const ItemLocation& location);

} // namespace norvex::daemon
