// CreateHardLinkW: a second name for a storage file, over linkat. Thread-safe (no state of its own).
#pragma once

#include "platform/win32/types.h"

#include <span>

// A second name `lpFileName` for the file at `lpExistingFileName`, both resolved as every path of
// this layer is (item_location.h: beneath a confined folder no link is followed, neither name's
// folder is reached through one, and the existing item must be a regular file). The security
// attributes must be null. ERROR_ALREADY_EXISTS when anything is at the new name, ERROR_ACCESS_DENIED
// for a folder, ERROR_NOT_SUPPORTED where the file system cannot link this item (see
// hardLinkRefusals), ERROR_TOO_MANY_LINKS when the item has as many names as it may.
BOOL CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

namespace norvex::daemon {

struct HardLinkRefusal {
  int errnoValue;
  DWORD win32Error;
};

// The answers of linkat that mean "this file system makes no such link", which other calls read
// otherwise (EPERM is a refused permission elsewhere, EXDEV a move across disks); every other
// errno goes through the one table of errno_map.h.
std::span<const HardLinkRefusal> hardLinkRefusals();
DWORD win32ErrorOfHardLink(int errnoValue);

} // namespace norvex::daemon
