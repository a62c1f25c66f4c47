/*
 * Reads and writes the name list file through Win32 handles. Reads take the whole file and
 * classify whatever sits at the path. Appends and tail replacements cut the file back to its old
 * end when a write fails, and damaged bytes can be kept in a numbered spare file. OpenFile closes
 * a handle when it leaves scope, and writeAt pairs a positioned write with SetEndOfFile and the
 * cut-back. Appender instead keeps one handle and its own end offset between calls.
 */
#include "names/iv_list_file.h"

#include "platform/process/exit_code_error.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace norvex::daemon::ivListFile {
namespace {

// Closes the handle however the caller leaves.
class OpenFile {
public:
  explicit OpenFile(HANDLE handle) : handle_(handle) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE; null is treated as empty too, so either
  // value leaves nothing to close.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void close() {
    if (valid()) {
      CloseHandle(handle_);
      // Resetting the handle makes a second close, such as the destructor after an explicit close,
      // do nothing.
      handle_ = INVALID_HANDLE_VALUE;
    }
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

std::string narrow(const std::u16string& path) { return nativePath(path).string(); }

std::optional<std::uint64_t> sizeOf(HANDLE handle) {
  LARGE_INTEGER size{};
  // A negative size counts as unreadable, so callers never cast it into a huge unsigned length.
  if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool moveTo(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}

bool writeAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so larger spans are written in pieces of at most 4 GiB minus
    // one byte.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    // A successful write of zero bytes counts as failure; otherwise the loop could spin forever on
    // the same bytes.
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

// Writes `bytes` at `offset` and cuts the file there after them; on failure the file is cut back
// to `offset`, so nothing partial stays.
bool writeAt(HANDLE handle, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!moveTo(handle, offset)) {
    return false;
  }
  if (writeAll(handle, bytes) && SetEndOfFile(handle)) {
    return true;
  }
  // The error is saved before the cut-back, whose calls would overwrite it, and restored
  // afterwards so the caller sees the original cause.
  const DWORD error = GetLastError();
  if (moveTo(handle, offset)) {
    SetEndOfFile(handle);
  }
  SetLastError(error);
  return false;
}

} // namespace

std::filesystem::path nativePath(std::u16string_view windowsPath) {
  // The Win32 layer's own conversion, so the lock and the messages name the very file it opens; a
  // path it refuses (empty, or not valid UTF-16) names nothing.
  return std::filesystem::path(posixPathFromWin32(windowsPath).value_or(std::string()));
}

std::optional<std::vector<std::uint8_t>> read(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Both not-found codes count as absent, so a missing parent folder also yields nullopt.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    if (error == ERROR_CANT_ACCESS_FILE) {
      throw ExitCodeError(exitNameListNotRegular,
                          "The IVs file " + narrow(path) +
                              " is not a regular file (a link, FIFO, socket or device); it is left untouched");
    }
    throw std::runtime_error("Could not inspect the IVs file " + narrow(path) + " (error " + std::to_string(error) +
                             ")");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw ExitCodeError(exitNameListNotRegular, "The IVs file " + narrow(path) + " is a folder, not a regular file");
  }
  // FILE_SHARE_READ lets other readers in but keeps writers out while the file is read.
  const OpenFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    throw std::runtime_error("Could not open the IVs file " + narrow(path) + " as a regular file (error " +
                             std::to_string(error) + ")");
  }
  const std::optional<std::uint64_t> size = sizeOf(file.get());
  if (!size || *size > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("Could not read the IVs file " + narrow(path));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // ReadFile also takes a DWORD, so each read is capped at 1 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr)) {
      // Cutting the tail after a read error would lose every record past it for good.
      throw std::runtime_error("Could not read the IVs file " + narrow(path));
    }
    if (got == 0) {
      break; // the file shrank meanwhile: the parser sees a cut record
    }
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

bool create(const std::u16string& path) {
  // OPEN_ALWAYS creates a missing file and opens an existing one unchanged; the handle is closed
  // on return.
  const OpenFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
  return file.valid();
}

bool append(const std::u16string& path, std::span<const std::uint8_t> record) {
  OpenFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!file.valid()) {
    return false;
  }
  // Without the size there is no safe point to cut back to; nothing is written then.
  const std::optional<std::uint64_t> size = sizeOf(file.get());
  // The append point is the size read after opening. With no share mode granted, no other handle
  // can write between that read and the write.
  const bool appended = size && writeAt(file.get(), *size, record);
  // The error is taken before the close, so CloseHandle cannot replace it.
  const DWORD error = appended ? ERROR_SUCCESS : GetLastError();
  file.close();
  SetLastError(error);
  return appended;
}

Appender::~Appender() { release(); }

void Appender::release() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

bool Appender::append(const std::u16string& path, std::span<const std::uint8_t> record) {
  // A different path drops the kept handle, because its stored end belongs to the old file.
  if (handle_ != nullptr && path != path_) {
    release();
  }
  if (handle_ == nullptr) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      return false;
    }
    const std::optional<std::uint64_t> size = sizeOf(handle);
    if (!size) {
      CloseHandle(handle); // without the size there is no safe point to cut back to
      return false;
    }
    handle_ = handle;
    path_ = path;
    end_ = *size;
  }
  // Each write seeks to the tracked end instead of trusting the handle's position, which a partial
  // write may have moved.
  if (moveTo(handle_, end_) && writeAll(handle_, record)) {
    end_ += record.size();
    return true;
  }
  // On failure the file is cut back to the last good end and the handle is dropped, so the next
  // append reopens the file and rereads its size.
  if (moveTo(handle_, end_)) {
    SetEndOfFile(handle_);
  }
  release();
  return false;
}

bool replaceTail(const std::u16string& path, std::uint64_t size, std::span<const std::uint8_t> tail) {
  // With OPEN_EXISTING a missing file is not created, and the call returns false.
  const OpenFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return file.valid() && writeAt(file.get(), size, tail);
}

std::optional<std::u16string> keepAside(const std::u16string& path, std::span<const std::uint8_t> bytes) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string stamp = utcStamp(now.count());
  // Up to 100 names are tried; any error other than an existing file ends the search.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string suffix = ".damaged-" + stamp;
    if (attempt > 1) {
      // Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy in "-" + text.
      suffix += '-';
      suffix += std::to_string(attempt);
    }
    const std::u16string target = path + std::u16string(suffix.begin(), suffix.end());
    // CREATE_NEW fails on an existing name, so an earlier kept copy is never overwritten.
    const OpenFile file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return std::nullopt;
    }
    if (writeAll(file.get(), bytes) && FlushFileBuffers(file.get())) {
      return target;
    }
    DeleteFileW(target.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

std::string utcStamp(std::int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  // If gmtime fails, the zeroed tm is formatted instead, so formatting still runs on zeroed
  // fields.
  if (const std::tm* utc = std::gmtime(&time); utc != nullptr) {
    parts = *utc;
  }
  char text[32];
  // The 32-byte buffer holds the 16 characters this format gives for four-digit years.
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(text, length);
}

} // namespace norvex::daemon::ivListFile
