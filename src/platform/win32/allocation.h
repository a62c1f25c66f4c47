// SetFileInformationByHandle with FileAllocationInfo: the storage a file has reserved, apart from
// its size. Internal to the Win32 layer (SetFileInformationByHandle, rename.cpp, hands it on).
#pragma once

#include "platform/win32/types.h"

namespace norvex::daemon {

// As on Windows: an allocation below the file's size cuts the file to it; a larger one reserves
// the disk space up to it and leaves the size alone (fallocate with FALLOC_FL_KEEP_SIZE). Needs
// write access (ERROR_ACCESS_DENIED); a full disk gives ERROR_DISK_FULL, a storage file system
// without reservations ERROR_NOT_SUPPORTED.
BOOL setFileAllocation(HANDLE hFile, LPVOID lpFileInformation, DWORD dwBufferSize);

} // namespace norvex::daemon
