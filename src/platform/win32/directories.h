// Creating and removing folders by path. Thread-safe (no state of its own).
#pragma once

#include "platform/win32/types.h"

// ERROR_ALREADY_EXISTS when anything exists at the path, ERROR_PATH_NOT_FOUND when the parent
// is missing. A security descriptor in the attributes is stored on the new folder.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// ERROR_DIR_NOT_EMPTY when the folder holds anything, ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
