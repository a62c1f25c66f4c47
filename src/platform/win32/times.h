// File times by handle. Creation time is kept in a user extended attribute when it is set
// (POSIX cannot set a birth time); access and write times are the item's own.
#pragma once

#include "platform/win32/types.h"

// A null pointer leaves that time alone.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
