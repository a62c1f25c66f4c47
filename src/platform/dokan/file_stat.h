// What the kernel is shown of an item and of the volume, computed from the callbacks' answers.
// Pure; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "platform/dokan/posix_descriptor.h"
#include "platform/win32/types.h"

namespace norvex::daemon {

// FILETIME counts 100 ns since 1601-01-01; timespec counts from 1970-01-01.
timespec timespecFromFileTime(const FILETIME& time);
FILETIME fileTimeFromTimespec(const timespec& time);

// The storage item number GetFileInformation gives as the file index.
inline std::uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

struct StatOwner {
  uid_t uid;
  gid_t gid;
  bool othersAllowed = false; // the mount lets other users in (allow_other)
};

// What an item without a descriptor shows: folders 0755 and files 0644, or 0700 and 0600 when
// other users may enter, so nothing the storage folder lost or never had is opened to them.
mode_t defaultPermissions(bool isDirectory, const StatOwner& owner);

// Folders and files with defaultPermissions, without write bits when READONLY; size in 512-byte blocks;
// ctime is `changeTime`, or the last write time where the file system gave none (zero).
void statFromFileInformation(const BY_HANDLE_FILE_INFORMATION& info, const FILETIME& changeTime, bool isDirectory,
                             const StatOwner& owner, unsigned long blockSize, struct stat* out);

// Puts what an item's descriptor says over the defaults above. REPARSE_POINT marks a symbolic
// link (S_IFLNK, 0777); a folder is always a folder; otherwise a special type from the descriptor,
// with its device. Owner, group and permissions come from the descriptor where it gives them.
// The owner's write bit follows READONLY; without permissions from the descriptor READONLY
// clears every write bit, as it always did.
void applyPosixMetadata(const DescribedMetadata& described, DWORD attributes, bool isDirectory, struct stat* out);

// The metadata a whole descriptor needs to show `st` again (owner, group, permissions, type).
PosixMetadata metadataOfStat(const struct stat& st);

// Whether an item with `metadata` shows just as one without a descriptor (statFromFileInformation
// with no READONLY): the mount's owner and group, defaultPermissions, no set-id
// or sticky bit, not a special file. Such an item needs no descriptor stored.
bool showsAsDefault(const PosixMetadata& metadata, bool isDirectory, const StatOwner& mountOwner);

// Byte counts become whole blocks of `blockSize` (rounded down); the name length is capped at
// what the kernel allows.
void statvfsFromVolume(ULONGLONG freeBytesAvailable, ULONGLONG totalBytes, ULONGLONG totalFreeBytes,
                       DWORD maximumComponentLength, unsigned long blockSize, struct statvfs* out);

} // namespace norvex::daemon
