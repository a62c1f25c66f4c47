// File access of the `.iv_list`: whole-file read, creation, whole-record appends and cutting a
// damaged tail. No tables and no logging here; callers log. Not thread-safe: the caller holds the
// storage folder's lock, so no other writer can interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace norvex::daemon::ivListFile {

// The file system path of a Win32-style path of the volume ("C:\x" style separators become '/').
std::filesystem::path nativePath(std::u16string_view windowsPath);

// The whole file; nullopt when there is no regular file at `path`. Never reads more than the
// file holds. Throws std::runtime_error when the file is there but cannot be read whole: going on
// without its records would hand out numbers that stored names already carry; and when the
// storage folder's confinement finds a link, FIFO, socket or device in its place.
std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& path);

// Creates the file empty when it does not exist; an existing file is left as it is.
bool create(const std::filesystem::path& path);

// Appends `record` with one write. On a failed or short write the file is cut back to its size
// before the append, so no partial record stays behind.
bool append(const std::filesystem::path& path, std::span<const std::uint8_t> record);

// Cuts the file to `size` bytes.
bool cut(const std::filesystem::path& path, std::uintmax_t size);

} // namespace norvex::daemon::ivListFile
