// Contents: reads, writes and the end of file, between Dokan's buffers and the file objects.
#include "driver/dokan_driver_impl.h"
#include "driver/zero_fill.h"

#include "crypto/windows_handle_file.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace norvex::daemon {
namespace {

// A file object for one operation that arrived without an open file, owned by the caller for that
// operation alone. Null when the storage file cannot be opened (the last error tells why).
std::unique_ptr<VirtualFile> openTemporary(Volume& volume, const std::u16string& volumePath, DWORD access,
                                           DWORD share) {
  const StoragePath path = volume.findPath(volumePath);
  if (!path.translated()) {
    setPathError(path);
    return nullptr;
  }
  HANDLE handle = CreateFileW(path.path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  std::unique_ptr<BackingFile> backing;
  try {
    backing = std::make_unique<WindowsHandleFile>(handle);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  return volume.openFile(std::move(backing));
}

// The file object a read or write works on: the open handle's, or else a temporary one that
// `temporary` holds until the operation returns. Null when neither is available; the failure is
// logged and the last error tells why.
VirtualFile* operationFile(Volume& volume, InternalHandle* record, const std::u16string& volumePath, bool writing,
                           std::unique_ptr<VirtualFile>& temporary) {
  if (record != nullptr && record->file != nullptr) {
    return record->file.get();
  }
  const char* operation = writing ? "writing" : "reading";
  LOG_INFO << "Invalid handle when " << operation << " file";
  // Read access for writes too: building the file object reads the storage file's IV header.
  const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = writing ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  temporary = openTemporary(volume, volumePath, access, share);
  if (temporary == nullptr) {
    LOG_ERROR << "Unable to open file when " << operation << " " << GetLastError();
  }
  return temporary.get();
}

std::uint64_t checkedOffset(std::int64_t offset) {
  if (offset < 0) {
    throw std::invalid_argument("Negative file offset");
  }
  return static_cast<std::uint64_t>(offset);
}

} // namespace

NTSTATUS DokanDriverImpl::readFile(InternalHandle* record, const std::u16string& volumePath, void* buffer,
                                   DWORD bufferLength, DWORD& bytesRead, std::int64_t offset) {
  LOG_VERBOSE << "file: " << volumePath;
  std::unique_ptr<VirtualFile> temporary;
  VirtualFile* file = operationFile(volume_, record, volumePath, false, temporary);
  if (file == nullptr) {
    return lastErrorStatus();
  }
  const std::uint64_t n = volume_.readGuard(file, buffer, bufferLength, checkedOffset(offset));
  bytesRead = static_cast<DWORD>(n);
  return STATUS_SUCCESS;
}

NTSTATUS DokanDriverImpl::writeFile(InternalHandle* record, const std::u16string& volumePath, const void* buffer,
                                    DWORD byteCount, DWORD& bytesWritten, std::int64_t offset, bool writeToEnd) {
  LOG_VERBOSE << "file: " << volumePath;
  std::unique_ptr<VirtualFile> temporary;
  VirtualFile* file = operationFile(volume_, record, volumePath, true, temporary);
  if (file == nullptr) {
    return lastErrorStatus();
  }
  const std::uint64_t start = writeToEnd ? volume_.sizeGuard(file) : checkedOffset(offset);
  // An empty write stores nothing, so it must not move the end either. Only a write past the end
  // leaves a gap, stored in full, that the room is checked for.
  if (byteCount > 0 && start > file->size()) {
    if (const NTSTATUS room = checkExtension(*file, start + byteCount); !NT_SUCCESS(room)) {
      return room;
    }
    extendWithZeros(*file, start);
  }
  const std::uint64_t n = volume_.writeGuard(file, buffer, byteCount, start);
  bytesWritten = static_cast<DWORD>(n);
  return STATUS_SUCCESS;
}

NTSTATUS DokanDriverImpl::setEndOfFile(InternalHandle* record, const std::u16string& volumePath, std::int64_t size) {
  LOG_VERBOSE << "file: " << volumePath;
  if (record == nullptr || record->file == nullptr) {
    LOG_WARNING << "FD unavailable while setting eof";
    LOG_DEBUG << "FD unavailable while setting eof for " << volumePath;
    return STATUS_INVALID_HANDLE;
  }
  const std::uint64_t newSize = checkedOffset(size);
  if (newSize > record->file->size()) {
    if (const NTSTATUS room = checkExtension(*record->file, newSize); !NT_SUCCESS(room)) {
      return room;
    }
    extendWithZeros(*record->file, newSize);
  } else {
    record->file->truncate(newSize);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DokanDriverImpl::setAllocationSize(InternalHandle* record, const std::u16string& volumePath,
                                            std::int64_t size) {
  LOG_VERBOSE << "file: " << volumePath;
  if (record == nullptr || record->file == nullptr) {
    LOG_WARNING << "FD unavailable while setting the allocation";
    LOG_DEBUG << "FD unavailable while setting the allocation for " << volumePath;
    return STATUS_INVALID_HANDLE;
  }
  const std::uint64_t newSize = checkedOffset(size);
  if (newSize < record->file->size()) {
    record->file->truncate(newSize);
    return STATUS_SUCCESS;
  }
  if (const NTSTATUS room = checkExtension(*record->file, newSize); !NT_SUCCESS(room)) {
    return room;
  }
  record->file->reserve(newSize);
  return STATUS_SUCCESS;
}

NTSTATUS DokanDriverImpl::checkExtension(VirtualFile& file, std::uint64_t newSize) {
  const std::uint64_t size = file.size();
  if (newSize <= size) {
    return STATUS_SUCCESS;
  }
  if (newSize > static_cast<std::uint64_t>(INT64_MAX) - volume_.headerSize()) {
    return STATUS_FILE_TOO_LARGE;
  }
  const std::uint64_t room = extensionRoom();
  if (newSize - size > room) {
    LOG_INFO << "Refused to extend a file by " << newSize - size << " bytes: " << room << " bytes of room";
    return STATUS_DISK_FULL;
  }
  return STATUS_SUCCESS;
}

} // namespace norvex::daemon
