// The arithmetic of a file handle's pointer, which the handle keeps itself: moving it is no
// system call, and a transfer at it is one positioned read or write. Pure.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

namespace norvex::daemon {

struct PointerMove {
  std::int64_t position = 0; // valid when `error` is ERROR_SUCCESS
  DWORD error = 0;
};

// The pointer after moving `distance` from the start (FILE_BEGIN), from `current` (FILE_CURRENT)
// or from `size` (FILE_END). ERROR_NEGATIVE_SEEK for a place before the start,
// ERROR_INVALID_PARAMETER for another method or a place beyond the largest file offset.
PointerMove movePointer(std::int64_t current, std::int64_t size, std::int64_t distance, DWORD method);

} // namespace norvex::daemon
