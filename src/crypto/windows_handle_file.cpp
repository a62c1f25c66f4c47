#include "crypto/windows_handle_file.h"

#include "crypto/storage_errors.h"
#include "crypto/storage_offsets.h"

namespace norvex::daemon {

WindowsHandleFile::WindowsHandleFile(HANDLE handle, const FileCalls& calls) : handle_(handle), calls_(calls) {}

WindowsHandleFile::~WindowsHandleFile() { calls_.closeHandle(handle_); }

std::int64_t WindowsHandleFile::size() {
  LARGE_INTEGER size{};
  if (!calls_.getFileSizeEx(handle_, &size)) {
    return -1;
  }
  return size.QuadPart;
}

void WindowsHandleFile::seek(std::uint64_t offset, const char* label) {
  LARGE_INTEGER distance{};
  // An offset above the signed range arrives negative and the system refuses it.
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!calls_.setFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) {
    throw WindowsSysCall(label);
  }
}

std::uint64_t WindowsHandleFile::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  seek(offset, "Seek file for read");
  auto* cursor = static_cast<unsigned char*>(buffer);
  std::uint64_t total = 0;
  while (length > 0) {
    const auto chunk = static_cast<DWORD>(nextChunk(length, sysCallChunkSize));
    DWORD done = 0;
    if (!calls_.readFile(handle_, cursor, chunk, &done, nullptr)) {
      throw WindowsSysCall("Read from file");
    }
    if (done == 0) {
      break;
    }
    cursor += done;
    length -= done;
    total += done;
  }
  return total;
}

std::uint64_t WindowsHandleFile::write(const void* buffer, std::uint64_t length, std::uint64_t offset) {
  seek(offset, "Seek file for write");
  const auto* cursor = static_cast<const unsigned char*>(buffer);
  std::uint64_t total = 0;
  while (length > 0) {
    const auto chunk = static_cast<DWORD>(nextChunk(length, sysCallChunkSize));
    DWORD done = 0;
    if (!calls_.writeFile(handle_, cursor, chunk, &done, nullptr)) {
      throw WindowsSysCall("Write to file");
    }
    if (done == 0) {
      break;
    }
    cursor += done;
    length -= done;
    total += done;
  }
  return total;
}

BOOL WindowsHandleFile::flush() { return calls_.flushFileBuffers(handle_); }

void WindowsHandleFile::truncate(std::uint64_t size) {
  seek(size, "Seek file for truncation");
  if (!calls_.setEndOfFile(handle_)) {
    throw WindowsSysCall("Truncate file");
  }
}

} // namespace norvex::daemon
