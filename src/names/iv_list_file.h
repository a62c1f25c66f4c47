// File access of the `.iv_list`, through the Win32 layer so that every rule it applies to storage
// paths (no links followed beneath the storage root) covers the name store too: whole-file read,
// creation, whole-record appends, cutting, and keeping damaged bytes aside. Each call opens and
// closes the file, so a list replaced by the sync is never written through a stale handle. No
// tables and no logging here; callers log. Not thread-safe: the caller holds the storage folder's
// lock, so no other writer can interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::daemon::ivListFile {

// The file system path of a Win32-style path of the volume ("C:\x" style separators become '/').
std::filesystem::path nativePath(std::u16string_view windowsPath);

// The whole file; nullopt when nothing is at `path`. Never reads more than the file holds.
// Throws std::runtime_error when something is there but is not a regular file that can be read
// whole: going on without its records would hand out numbers that stored names already carry.
std::optional<std::vector<std::uint8_t>> read(const std::u16string& path);

// Creates the file empty when it does not exist; an existing file is left as it is.
bool create(const std::u16string& path);

// Appends `record` with one write. On a failed or short write the file is cut back to its size
// before the append, so no partial record stays behind (should the cut fail too, the loader's
// recovery finds the records after the partial one). On failure the last error is the one of the
// call that failed, not of the clean-up.
bool append(const std::u16string& path, std::span<const std::uint8_t> record);

// Cuts the file to `size` bytes, then appends `tail` (which may be empty) with one write.
bool replaceTail(const std::u16string& path, std::uint64_t size, std::span<const std::uint8_t> tail);

// Writes `bytes` to a new file `<path>.damaged-<UTC time>` (a counter added when that name is
// taken) and flushes it to disk; the new file's path, or nullopt when it could not be written
// whole (a partial file is removed).
std::optional<std::u16string> keepAside(const std::u16string& path, std::span<const std::uint8_t> bytes);

// "20261213T024501Z": a UTC time as it appears in the names of kept-aside files. Pure.
std::string utcStamp(std::int64_t secondsSinceEpoch);

} // namespace norvex::daemon::ivListFile
