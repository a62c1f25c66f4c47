// Storage sizes as the volume shows them: the storage file minus its IV header.
// Pure arithmetic; safe on any thread.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

namespace norvex::daemon {

// Reduces the 64-bit size held as two 32-bit halves (as in BY_HANDLE_FILE_INFORMATION and
// WIN32_FIND_DATAW) by `headerSize`. A low half smaller than the header borrows from the high
// half; a storage file shorter than its header has size 0.
void toPlainSize(DWORD& low, DWORD& high, std::uint64_t headerSize);

} // namespace norvex::daemon
