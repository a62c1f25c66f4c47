// Open and create: every open of a file or folder of the volume starts here.
#include "driver/dokan_driver.h"
#include "driver/dokan_driver_impl.h"

#include "crypto/windows_handle_file.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <memory>

namespace norvex::daemon {
namespace {

// The rights that read or write a file's contents (and so need its cipher).
constexpr DWORD dataAccess =
    GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Takes ownership of a freshly opened storage handle: it is closed even when building the file
// object around it fails, since nothing else would ever close it.
std::unique_ptr<BackingFile> adoptHandle(HANDLE handle) {
  try {
    return std::make_unique<WindowsHandleFile>(handle);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
}

} // namespace

NTSTATUS DokanDriverImpl::createFileHandle(const std::u16string& volumePath, DWORD creationDisposition,
                                           DWORD attributesAndFlags, SECURITY_ATTRIBUTES* securityAttributes,
                                           DWORD desiredAccess, DWORD shareAccess, ULONG createOptions,
                                           DOKAN_FILE_INFO& fileInfo, UCHAR& isDirectory) {
  LOG_VERBOSE << "file: " << volumePath;
  fileInfo.Context = 0;
  // Only a disposition that may make the item numbers a new name; a plain open never writes.
  const bool mayCreate =
      creationDisposition == CREATE_NEW || creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS;
  const StoragePath storage = mayCreate ? driver.createPath(volumePath) : driver.findPath(volumePath);
  if (!storage.translated()) {
    setPathError(storage);
    return lastErrorStatus();
  }
  const std::u16string& path = storage.path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;

  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((createOptions & FILE_NON_DIRECTORY_FILE) != 0) {
      LOG_ERROR << "Requested to open folder as a regular file";
      LOG_DEBUG << "Folder name: " << volumePath;
      return STATUS_FILE_IS_A_DIRECTORY;
    }
    isDirectory = 1;
    shareAccess |= FILE_SHARE_READ;
  }

  if (isDirectory) {
    if (creationDisposition == CREATE_NEW) {
      if (!CreateDirectoryW(path.c_str(), securityAttributes)) {
        return lastErrorStatus();
      }
    } else if (creationDisposition == OPEN_ALWAYS) {
      if (!CreateDirectoryW(path.c_str(), securityAttributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastErrorStatus();
      }
    }
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (createOptions & FILE_DIRECTORY_FILE) != 0) {
      return STATUS_NOT_A_DIRECTORY;
    }
    HANDLE handle = CreateFileW(path.c_str(), desiredAccess, shareAccess, securityAttributes, OPEN_EXISTING,
                                attributesAndFlags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return lastErrorStatus();
    }
    fileInfo.Context = reinterpret_cast<ULONG64>(handle);
    return creationDisposition == OPEN_ALWAYS && exists ? STATUS_OBJECT_NAME_COLLISION : STATUS_SUCCESS;
  }

  if (exists && (creationDisposition == TRUNCATE_EXISTING || creationDisposition == CREATE_ALWAYS)) {
    const bool hiddenDropped =
        (attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (attributesAndFlags & FILE_ATTRIBUTE_HIDDEN) == 0;
    const bool systemDropped =
        (attributes & FILE_ATTRIBUTE_SYSTEM) != 0 && (attributesAndFlags & FILE_ATTRIBUTE_SYSTEM) == 0;
    if (hiddenDropped || systemDropped) {
      return STATUS_ACCESS_DENIED;
    }
  }
  if (creationDisposition == TRUNCATE_EXISTING) {
    desiredAccess |= GENERIC_WRITE;
  }
  // The file object reads the IV header of the storage file, so every handle that writes reads too.
  if ((desiredAccess & GENERIC_WRITE) != 0) {
    desiredAccess |= GENERIC_READ;
  }
  if ((shareAccess & FILE_SHARE_WRITE) != 0) {
    shareAccess |= FILE_SHARE_READ;
  }
  HANDLE handle = CreateFileW(path.c_str(), desiredAccess, shareAccess, securityAttributes, creationDisposition,
                              attributesAndFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastErrorStatus();
  }
  const bool existedBefore = GetLastError() == ERROR_ALREADY_EXISTS;
  if (exists && creationDisposition == TRUNCATE_EXISTING) {
    SetFileAttributesW(path.c_str(), attributesAndFlags | attributes);
  }
  std::unique_ptr<VirtualFile> file;
  try {
    // A stat's open for attributes reads no header: its file object never transfers.
    file = driver.openFile(adoptHandle(handle),
                           (desiredAccess & dataAccess) != 0 ? EngineStart::AtOpen : EngineStart::AtFirstTransfer);
  } catch (...) {
    // A file this call created but could not set up (no room for its IV header, say) is not left
    // behind as an empty storage file; the handle is already closed.
    const bool createdHere =
        creationDisposition == CREATE_NEW ||
        ((creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS) && !existedBefore);
    if (createdHere) {
      DeleteFileW(path.c_str());
    }
    throw;
  }
  auto record = std::make_unique<InternalHandle>(InternalHandle{std::move(file), handle});
  fileInfo.Context = reinterpret_cast<ULONG64>(record.release());

  if ((creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS) && existedBefore) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return STATUS_SUCCESS;
}

} // namespace norvex::daemon
