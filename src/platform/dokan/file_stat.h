// What the kernel is shown of an item and of the volume, computed from the callbacks' answers.
// Pure; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include "platform/win32/types.h"

namespace norvex::daemon {

// FILETIME counts 100 ns since 1601-01-01; timespec counts from 1970-01-01.
timespec timespecFromFileTime(const FILETIME& time);
FILETIME fileTimeFromTimespec(const timespec& time);

struct StatOwner {
  uid_t uid;
  gid_t gid;
};

// Folders 0755, files 0644, without write bits when READONLY; size in 512-byte blocks;
// ctime is the last write time (there is no change time).
void statFromFileInformation(const BY_HANDLE_FILE_INFORMATION& info, bool isDirectory, const StatOwner& owner,
                             unsigned long blockSize, struct stat* out);

// Byte counts become whole blocks of `blockSize` (rounded down); the name length is capped at
// what the kernel allows.
void statvfsFromVolume(ULONGLONG freeBytesAvailable, ULONGLONG totalBytes, ULONGLONG totalFreeBytes,
                       DWORD maximumComponentLength, unsigned long blockSize, struct statvfs* out);

} // namespace norvex::daemon
