// File attributes by path. DIRECTORY comes from the item's type and READONLY from the owner's
// write bit; HIDDEN, SYSTEM, ARCHIVE and REPARSE_POINT are kept in a user extended attribute
// where the file system has them and are dropped silently where it has none; NORMAL is reported when no other
// bit is set. Other bits are accepted and not kept. Thread-safe (no state of its own).
#pragma once

#include "platform/win32/types.h"

// INVALID_FILE_ATTRIBUTES on failure (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing).
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// READONLY clears every write bit, its absence gives the owner write access back.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
