// File times by handle. Access and write times are the item's own. POSIX cannot set a birth
// time, so a creation time that is set is kept in a user extended attribute (and dropped
// silently where the file system has none, like the HIDDEN/SYSTEM/ARCHIVE bits); otherwise the
// birth time is reported where the file system records one.
#pragma once

#include "platform/win32/types.h"

// A null pointer leaves that time alone.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
