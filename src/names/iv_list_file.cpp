#include "names/iv_list_file.h"

#include "platform/win32/windows.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace norvex::daemon::ivListFile {

std::filesystem::path nativePath(std::u16string_view windowsPath) {
  std::u16string path(windowsPath);
  for (char16_t& c : path) {
    if (c == u'\\') {
      c = u'/';
    }
  }
  return std::filesystem::path(path);
}

std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& path) {
  // The storage folder is outside input: a link or a special item in the place of the list must
  // never be read, cut or appended to. The Win32 layer looks at it without following links.
  if (GetFileAttributesW(path.u16string().c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_CANT_ACCESS_FILE) {
    throw std::runtime_error("The IVs file " + path.string() +
                             " is not a regular file (a link, FIFO, socket or device); it is left untouched");
  }
  // The size comes from the file system, not from the stream: a stream opened on a folder opens
  // fine and reports an absurd end position.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) {
    throw std::runtime_error("Could not read the IVs file " + path.string());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    // Cutting the tail after a read error would lose every record past it for good.
    throw std::runtime_error("Could not read the IVs file " + path.string());
  }
  // A file that shrank meanwhile yields what was really read; the parser then sees a cut record.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool create(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  return out.is_open();
}

bool append(const std::filesystem::path& path, std::span<const std::uint8_t> record) {
  // The size to return to when the write fails; unknown only when the file exists but cannot be
  // inspected, and then nothing is cut rather than guessing (a wrong guess would lose records).
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::optional<std::uintmax_t> sizeBefore;
  if (!error) {
    sizeBefore = size;
  } else if (error == std::errc::no_such_file_or_directory) {
    sizeBefore = 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out.is_open()) {
    return false;
  }
  out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  out.flush();
  out.close();
  if (!out.fail()) {
    return true;
  }
  if (sizeBefore) {
    std::filesystem::resize_file(path, *sizeBefore, error);
  }
  return false;
}

bool cut(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  return !error;
}

} // namespace norvex::daemon::ivListFile
