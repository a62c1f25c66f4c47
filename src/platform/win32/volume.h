// Volume queries. Thread-safe (no state of its own).
#pragma once

#include "platform/win32/types.h"

// From statvfs of the file system that holds the path; any output may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// This layer's own: the file (inode) figures of statvfs of the file system that holds the path,
// for a volume that shows them; any output may be null.
BOOL GetVolumeFileCountsW(LPCWSTR lpDirectoryName, ULONGLONG* lpTotalFiles, ULONGLONG* lpFreeFiles,
                          ULONGLONG* lpFreeFilesAvailable);
// This platform has no drive letters: a drive root such as "X:\" names nothing and fails with
// ERROR_PATH_NOT_FOUND. A POSIX folder given with a trailing separator ("/", "/mnt/data/") is
// answered from statfs: the file system's name, its maximum name length, its identifier as
// serial number and case-sensitive, case-preserving Unicode names (read-only when mounted so).
BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
