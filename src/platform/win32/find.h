// Folder enumeration. The pattern's last component may hold the wildcards '*' and '?' (matched
// without regard to case); the folder is read whole by FindFirstFileW, so the handle yields a
// stable snapshot: "." and ".." first, as Windows gives them, then the other names in order of
// their upper-cased UTF-16 text. A name that is not valid UTF-8 or does not fit cFileName is
// left out. A find handle belongs to one thread at a time and is released with FindClose.
#pragma once

#include "platform/win32/types.h"

// A folder with nothing matching gives ERROR_FILE_NOT_FOUND, a missing folder
// ERROR_PATH_NOT_FOUND. A pattern without wildcards finds that one item.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
