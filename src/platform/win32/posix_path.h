// How a Win32 path reaches POSIX: UTF-16 to proper UTF-8, '\' to '/'. Stateless.
#pragma once

#include "platform/win32/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// nullopt (and ERROR_INVALID_NAME as the last error) for a null, empty or invalid UTF-16 path.
std::optional<std::string> posixPathFromWin32(LPCWSTR path);
std::optional<std::string> posixPathFromWin32(std::u16string_view path);

// The folder part of a POSIX path ("." when it has none, "/" for items of the root).
std::string parentOfPosixPath(const std::string& path);

} // namespace norvex::daemon
