#include "platform/win32/file_pointer.h"

#include "platform/win32/error_codes.h"

namespace norvex::daemon {

PointerMove movePointer(std::int64_t current, std::int64_t size, std::int64_t distance, DWORD method) {
  std::int64_t base = 0;
  switch (method) {
  case FILE_BEGIN: base = 0; break;
  case FILE_CURRENT: base = current; break;
  case FILE_END: base = size; break;
  default: return {0, ERROR_INVALID_PARAMETER};
  }
  std::int64_t position = 0;
  if (__builtin_add_overflow(base, distance, &position)) {
    // Only a move forward from a valid place can pass the largest offset.
    return {0, distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER};
  }
  if (position < 0) {
    return {0, ERROR_NEGATIVE_SEEK};
  }
  return {position, ERROR_SUCCESS};
}

} // namespace norvex::daemon
