// Name conversions between the kernel (UTF-8, '/') and the callbacks (UTF-16, '\'), and the
// text form under which a mount point is known. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace norvex::daemon {

// "/a/b" -> u"\\a\\b", "/" -> u"\\"; each name mapped by volumeNameFromKernel (kernel_name.h), so
// every path the kernel sends has a volume form. nullopt only for a null path.
std::optional<std::u16string> dokanPathFromKernel(const char* path);

// The kernel form of a volume path: u"\\a\\b" -> "/a/b", u"\\" -> "/"; nullopt when a name has no
// kernel form (kernelNameFromVolume).
std::optional<std::string> kernelPathFromVolume(std::u16string_view path);

// Whether the last name of `path` is short enough for an item made through the volume
// (kernelNameMax bytes). Checked where items come into being (create, mkdir, mknod, symlink and
// the target of a rename); lookups take any length, so longer names made elsewhere stay reachable.
bool newNameFits(const char* path);

// The kernel form of a listed name (cFileName up to its terminator, never past the member).
// nullopt when it cannot be a kernel name: without a terminator, or without a kernel form
// (kernelNameFromVolume).
std::optional<std::string> kernelNameFromFindData(const WCHAR (&name)[MAX_PATH]);

// Where the item at volume path `path` is after the item at `from` moved to `to`: `to` for `from`
// itself, the same place beneath `to` for an item beneath the folder `from`; nullopt for an item
// the move did not take along.
std::optional<std::u16string> movedPath(std::u16string_view path, std::u16string_view from, std::u16string_view to);

// An absolute path without "." components, repeated or trailing slashes; relative paths are
// taken from `cwd`. ".." is kept: resolving it textually could name another folder.
std::string normalizeMountPoint(std::string_view path, std::string_view cwd);

} // namespace norvex::daemon
