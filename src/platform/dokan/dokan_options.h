// The options of one mount, given to DokanMain. The caller owns the structure and keeps it alive
// until DokanMain returns; every DOKAN_FILE_INFO points back to it.
#pragma once

#include "platform/dokan/dokan_file_info.h"
#include "platform/win32/types.h"

// The only interface version this layer serves.
inline constexpr USHORT DOKAN_VERSION = 122;

// Option flags. Only DOKAN_OPTION_WRITE_PROTECT changes anything here (a read-only mount);
// the others are accepted and ignored.
inline constexpr ULONG DOKAN_OPTION_DEBUG = 1;
inline constexpr ULONG DOKAN_OPTION_STDERR = 2;
inline constexpr ULONG DOKAN_OPTION_ALT_STREAM = 4;
inline constexpr ULONG DOKAN_OPTION_WRITE_PROTECT = 8;
inline constexpr ULONG DOKAN_OPTION_NETWORK = 16;
inline constexpr ULONG DOKAN_OPTION_REMOVABLE = 32;
inline constexpr ULONG DOKAN_OPTION_MOUNT_MANAGER = 64;
inline constexpr ULONG DOKAN_OPTION_CURRENT_SESSION = 128;

struct DOKAN_OPTIONS {
  USHORT Version;
  // Serving threads; 0 counts as 1.
  USHORT ThreadCount;
  ULONG Options;
  // The filesystem's own value, handed back through DOKAN_FILE_INFO::DokanOptions.
  ULONG64 GlobalContext;
  // An existing folder.
  LPCWSTR MountPoint;
  // Not used on this platform.
  LPCWSTR UNCName;
  // Not used on this platform: requests have no time limit.
  ULONG Timeout;
  // Block size shown to programs (st_blksize, statfs); 0 means 4096.
  ULONG AllocationUnitSize;
  // Not used on this platform.
  ULONG SectorSize;
  // This platform's extra mount options, comma-separated (e.g. u"allow_other"); null or empty
  // for none. The caller keeps the text alive as the rest of the structure.
  LPCWSTR MountOptions;
};
using PDOKAN_OPTIONS = DOKAN_OPTIONS*;
