// Name conversions between the kernel (UTF-8, '/') and the callbacks (UTF-16, '\'), and the
// text form under which a mount point is known. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace norvex::daemon {

// "/a/b" -> u"\\a\\b", "/" -> u"\\". nullopt for a null path, invalid UTF-8 or a '\' in a name
// (the callbacks would read it as a separator).
std::optional<std::u16string> dokanPathFromKernel(const char* path);

// The UTF-8 form of a listed name (cFileName up to its terminator, never past the member).
// nullopt when it cannot be a kernel name: empty, holding '/' or a NUL-free overlong text,
// or not valid UTF-16.
std::optional<std::string> kernelNameFromFindData(const WCHAR (&name)[MAX_PATH]);

// An absolute path without "." components, repeated or trailing slashes; relative paths are
// taken from `cwd`. ".." is kept: resolving it textually could name another folder.
std::string normalizeMountPoint(std::string_view path, std::string_view cwd);

} // namespace norvex::daemon
