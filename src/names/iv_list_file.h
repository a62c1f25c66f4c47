// File access of the `.iv_list`, through the Win32 layer so that every rule it applies to storage
// paths (no links followed beneath the storage root) covers the name store too: whole-file read,
// creation, whole-record appends, cutting, and keeping damaged bytes aside. Each call opens and
// closes the file, except the appends of an Appender, which keep it open. No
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
// whole (ExitCodeError with exitNameListNotRegular when it is a folder, link, FIFO, socket or
// device): going on without its records would hand out numbers that stored names already carry.
std::optional<std::vector<std::uint8_t>> read(const std::u16string& path);

// Creates the file empty when it does not exist; an existing file is left as it is.
bool create(const std::u16string& path);

// Appends `record` with one write. On a failed or short write the file is cut back to its size
// before the append, so no partial record stays behind (should the cut fail too, the loader's
// recovery finds the records after the partial one). On failure the last error is the one of the
// call that failed, not of the clean-up.
bool append(const std::u16string& path, std::span<const std::uint8_t> record);

// Appends records as `append` does, through one handle kept open from the first append on: each
// record is then one write at the end it keeps. That end stays true while the caller holds the
// storage folder's lock, since no other writer reaches the list then. A failure, or `release`
// (which the caller uses before it reads, cuts or creates the list), drops the handle; the next
// append opens the list afresh. One caller at a time; the handle is closed with the object.
class Appender {
public:
  Appender() = default;
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  bool append(const std::u16string& path, std::span<const std::uint8_t> record);
  void release();

private:
  std::u16string path_;
  void* handle_ = nullptr; // a HANDLE of the Win32 layer, or null
  std::uint64_t end_ = 0;
};

// Cuts the file to `size` bytes, then appends `tail` (which may be empty) with one write.
bool replaceTail(const std::u16string& path, std::uint64_t size, std::span<const std::uint8_t> tail);

// Writes `bytes` to a new file `<path>.damaged-<UTC time>` (a counter added when that name is
// taken) and flushes it to disk; the new file's path, or nullopt when it could not be written
// whole (a partial file is removed).
std::optional<std::u16string> keepAside(const std::u16string& path, std::span<const std::uint8_t> bytes);

// "20261213T024501Z": a UTC time as it appears in the names of kept-aside files. Pure.
std::string utcStamp(std::int64_t secondsSinceEpoch);

} // namespace norvex::daemon::ivListFile
