#include "crypto/windows_handle_file.h"

#include "crypto/storage_errors.h"
#include "crypto/storage_offsets.h"

namespace norvex::daemon {
namespace {

// Moves `length` bytes from `cursor` on in chunks a single call can count, each through
// `transfer(at, chunk, &done)`; a call that moves nothing ends it early. The bytes moved.
template <class Byte, class Transfer>
std::uint64_t inChunks(Byte* cursor, std::uint64_t length, const char* failure, Transfer transfer) {
  std::uint64_t total = 0;
  while (length > 0) {
    const auto chunk = static_cast<DWORD>(nextChunk(length, sysCallChunkSize));
    DWORD done = 0;
    if (!transfer(cursor, chunk, &done)) {
      throw WindowsSysCall(failure);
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

} // namespace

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
  return inChunks(
      static_cast<unsigned char*>(buffer), length, "Read from file",
      [&](unsigned char* at, DWORD chunk, DWORD* done) { return calls_.readFile(handle_, at, chunk, done, nullptr); });
}

std::uint64_t WindowsHandleFile::write(const void* buffer, std::uint64_t length, std::uint64_t offset) {
  seek(offset, "Seek file for write");
  return inChunks(static_cast<const unsigned char*>(buffer), length, "Write to file",
                  [&](const unsigned char* at, DWORD chunk, DWORD* done) {
                    return calls_.writeFile(handle_, at, chunk, done, nullptr);
                  });
}

BOOL WindowsHandleFile::flush() { return calls_.flushFileBuffers(handle_); }

void WindowsHandleFile::truncate(std::uint64_t size) {
  seek(size, "Seek file for truncation");
  if (!calls_.setEndOfFile(handle_)) {
    throw WindowsSysCall("Truncate file");
  }
}

void WindowsHandleFile::reserve(std::uint64_t size) {
  const std::int64_t current = this->size();
  if (current < 0) {
    throw WindowsSysCall("Reserve file space");
  }
  if (size <= static_cast<std::uint64_t>(current)) {
    return;
  }
  FILE_ALLOCATION_INFO allocation{};
  // An allocation above the signed range arrives negative and the system refuses it.
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!calls_.setFileInformationByHandle(handle_, FileAllocationInfo, &allocation, sizeof allocation)) {
    throw WindowsSysCall("Reserve file space");
  }
}

std::optional<FileIdentity> WindowsHandleFile::identity() {
  // The identity alone: reading the attributes and times as well would cost every open.
  FILE_ID_INFO information{};
  if (!GetFileInformationByHandleEx(handle_, FileIdInfo, &information, sizeof information)) {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  for (int i = 7; i >= 0; --i) {
    index = index << 8 | information.FileId.Identifier[i];
  }
  return FileIdentity{information.VolumeSerialNumber, index};
}

} // namespace norvex::daemon
