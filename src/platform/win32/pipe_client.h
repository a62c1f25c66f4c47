// The client end of a named pipe: a connected Unix stream socket, its server's user checked.
// Used by CreateFileW and WaitNamedPipeW; stateless.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string_view>

namespace norvex::daemon {

// Whether `path` names a pipe ("\\.\pipe\" prefix), so CreateFileW hands it here.
bool isPipePath(std::u16string_view path);

// A connected pipe handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE openPipeClient(std::u16string_view path);

} // namespace norvex::daemon
