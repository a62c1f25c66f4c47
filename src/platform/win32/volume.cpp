#include "platform/win32/volume.h"

#include "platform/text/utf.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

using namespace norvex::daemon;

namespace {

struct FileSystemName {
  unsigned long magic;
  const char16_t* name;
};

// The file systems this daemon is likely to keep a storage folder on; others are "unknown".
constexpr FileSystemName fileSystemNames[] = {
    {0xEF53, u"ext4"},    {0x01021994, u"tmpfs"}, {0x9123683E, u"btrfs"}, {0x58465342, u"xfs"},
    {0x2FC12FC1, u"zfs"}, {0x6969, u"nfs"},       {0x65735546, u"fuse"},  {0x794C7630, u"overlay"},
    {0x4D44, u"vfat"},    {0x5346544E, u"ntfs"},  {0x2011BAB0, u"exfat"}, {0xF2F52010, u"f2fs"},
};

bool copyName(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr) {
    return true;
  }
  if (text.size() + 1 > size) {
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return true;
}

// The status of the file system holding `directory`; FALSE with the last error set when it cannot be
// read.
BOOL fileSystemStatus(LPCWSTR directory, struct statvfs& status) {
  auto path = posixPathFromWin32(directory);
  if (!path) {
    return FALSE;
  }
  if (::statvfs(path->c_str(), &status) != 0) {
    return setLastErrorForPath(errno, *path);
  }
  return TRUE;
}

} // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  struct statvfs status {};
  if (!fileSystemStatus(lpDirectoryName, status)) {
    return FALSE;
  }
  if (lpFreeBytesAvailableToCaller != nullptr) {
    lpFreeBytesAvailableToCaller->QuadPart = ULONGLONG(status.f_bavail) * status.f_frsize;
  }
  if (lpTotalNumberOfBytes != nullptr) {
    lpTotalNumberOfBytes->QuadPart = ULONGLONG(status.f_blocks) * status.f_frsize;
  }
  if (lpTotalNumberOfFreeBytes != nullptr) {
    lpTotalNumberOfFreeBytes->QuadPart = ULONGLONG(status.f_bfree) * status.f_frsize;
  }
  return TRUE;
}

BOOL GetVolumeFileCountsW(LPCWSTR lpDirectoryName, ULONGLONG* lpTotalFiles, ULONGLONG* lpFreeFiles,
                          ULONGLONG* lpFreeFilesAvailable) {
  struct statvfs status {};
  if (!fileSystemStatus(lpDirectoryName, status)) {
    return FALSE;
  }
  if (lpTotalFiles != nullptr) {
    *lpTotalFiles = status.f_files;
  }
  if (lpFreeFiles != nullptr) {
    *lpFreeFiles = status.f_ffree;
  }
  if (lpFreeFilesAvailable != nullptr) {
    *lpFreeFilesAvailable = status.f_favail;
  }
  return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  auto path = posixPathFromWin32(lpRootPathName);
  if (!path) {
    return FALSE;
  }
  // A drive root "X:\" names no folder here: every path hangs below the one root folder, so a
  // drive root is answered for "/". The driver builds its volume's root from the mount point's
  // first character ("/:\"); failing it would cost a warning on every statfs of the drive.
  if (path->size() == 3 && (*path)[1] == ':' && (*path)[2] == '/') {
    *path = "/";
  }
  if (path->back() != '/') {
    SetLastError(ERROR_INVALID_NAME); // a root is always given with its trailing separator
    return FALSE;
  }
  struct stat item {};
  if (::stat(path->c_str(), &item) != 0) {
    return setLastErrorForPath(errno, *path);
  }
  if (!S_ISDIR(item.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  struct statfs status {};
  if (::statfs(path->c_str(), &status) != 0) {
    return setLastErrorFromErrno(errno);
  }
  std::u16string_view name = u"unknown";
  for (const auto& known : fileSystemNames) {
    if (static_cast<unsigned long>(status.f_type) == known.magic) {
      name = known.name;
    }
  }
  if (!copyName(u"", lpVolumeNameBuffer, nVolumeNameSize) ||
      !copyName(name, lpFileSystemNameBuffer, nFileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (lpVolumeSerialNumber != nullptr) {
    int words[2];
    static_assert(sizeof(words) == sizeof(status.f_fsid));
    std::memcpy(words, &status.f_fsid, sizeof(words));
    *lpVolumeSerialNumber = static_cast<DWORD>(words[0]) ^ static_cast<DWORD>(words[1]);
  }
  if (lpMaximumComponentLength != nullptr) {
    *lpMaximumComponentLength = static_cast<DWORD>(status.f_namelen);
  }
  if (lpFileSystemFlags != nullptr) {
    DWORD flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if ((status.f_flags & ST_RDONLY) != 0) {
      flags |= FILE_READ_ONLY_VOLUME;
    }
    *lpFileSystemFlags = flags;
  }
  return TRUE;
}
