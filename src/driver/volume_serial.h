// The volume's serial number, derived from the mount point so that it is stable across mounts.
// Pure arithmetic; safe on any thread.
#pragma once

#include "platform/win32/types.h"

#include <string_view>

namespace norvex::daemon {

// Low 32 bits of the 64-bit FNV-1a hash of the text's UTF-16 little-endian bytes (no terminator).
DWORD volumeSerialNumber(std::u16string_view mount);

} // namespace norvex::daemon
