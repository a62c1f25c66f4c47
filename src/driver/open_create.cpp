// Open and create: every open of a file or folder of the volume starts here.
#include "driver/dokan_driver_impl.h"

#include "crypto/windows_handle_file.h"
#include "platform/logging/log.h"
#include "platform/win32/item_status.h"
#include "platform/win32/windows.h"

#include <memory>

namespace norvex::daemon {
namespace {

// The rights that read or write a file's contents (and so need its cipher).
constexpr DWORD dataAccess =
    GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA;

// One open as the kernel asked for it, in Win32 terms.
struct OpenRequest {
  DWORD disposition;
  DWORD attributesAndFlags;
  SECURITY_ATTRIBUTES* security;
  DWORD access;
  DWORD share;
  ULONG createOptions;
};

// What is at the storage path before the open.
struct StorageItem {
  DWORD attributes;

  bool exists() const { return attributes != INVALID_FILE_ATTRIBUTES; }
  bool isFolder() const { return exists() && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Whether an item made by `request` stores anything a tag covers: most new items store nothing
// (they show with the defaults), and then there is nothing to tag.
bool storesMetadata(const OpenRequest& request) {
  return (request.security != nullptr && request.security->lpSecurityDescriptor != nullptr) ||
         (request.attributesAndFlags & storedAttributeBits) != 0;
}

// Only a disposition that may make the item numbers a new name; a plain open never writes.
bool mayCreate(DWORD disposition) {
  return disposition == CREATE_NEW || disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
}

// Overwriting a hidden or system file must repeat that attribute.
bool dropsHiddenOrSystem(const StorageItem& item, const OpenRequest& request) {
  if (!item.exists() || (request.disposition != TRUNCATE_EXISTING && request.disposition != CREATE_ALWAYS)) {
    return false;
  }
  const auto dropped = [&](DWORD attribute) {
    return (item.attributes & attribute) != 0 && (request.attributesAndFlags & attribute) == 0;
  };
  return dropped(FILE_ATTRIBUTE_HIDDEN) || dropped(FILE_ATTRIBUTE_SYSTEM);
}

// The access and sharing a file's storage handle is opened with.
void widenForFile(OpenRequest& request) {
  if (request.disposition == TRUNCATE_EXISTING) {
    request.access |= GENERIC_WRITE;
  }
  // The file object reads the IV header of the storage file, so every handle that writes reads too.
  if ((request.access & GENERIC_WRITE) != 0) {
    request.access |= GENERIC_READ;
  }
  if ((request.share & FILE_SHARE_WRITE) != 0) {
    request.share |= FILE_SHARE_READ;
  }
}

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

// Makes the folder when the disposition asks for it, then opens it; its raw handle becomes the
// context.
NTSTATUS openFolder(Volume& volume, const std::u16string& path, const StorageItem& item, const OpenRequest& request,
                    DOKAN_FILE_INFO& fileInfo) {
  if (request.disposition == CREATE_NEW || request.disposition == OPEN_ALWAYS) {
    if (CreateDirectoryW(path.c_str(), request.security)) {
      // A folder made without its owner's write bit is read-only from the start, as a file is.
      if ((request.attributesAndFlags & FILE_ATTRIBUTE_READONLY) != 0 &&
          !SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
        const NTSTATUS status = lastErrorStatus();
        RemoveDirectoryW(path.c_str());
        return status;
      }
      if (storesMetadata(request)) {
        volume.seal().seal(path);
      }
    } else if (request.disposition == CREATE_NEW || GetLastError() != ERROR_ALREADY_EXISTS) {
      return lastErrorStatus();
    }
  }
  if (item.exists() && !item.isFolder() && (request.createOptions & FILE_DIRECTORY_FILE) != 0) {
    return STATUS_NOT_A_DIRECTORY;
  }
  HANDLE handle = CreateFileW(path.c_str(), request.access, request.share, request.security, OPEN_EXISTING,
                              request.attributesAndFlags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastErrorStatus();
  }
  fileInfo.Context = reinterpret_cast<ULONG64>(handle);
  return request.disposition == OPEN_ALWAYS && item.exists() ? STATUS_OBJECT_NAME_COLLISION : STATUS_SUCCESS;
}

// The file object over a storage handle just opened. A file this open created but could not set
// up (no room for its IV header, say) is not left behind as an empty storage file; the handle is
// closed either way.
std::unique_ptr<VirtualFile> fileObject(Volume& volume, HANDLE handle, const std::u16string& path,
                                        const OpenRequest& request, bool existedBefore) {
  try {
    // A stat's open for attributes reads no header: its file object never transfers.
    return volume.openFile(adoptHandle(handle),
                           (request.access & dataAccess) != 0 ? EngineStart::AtOpen : EngineStart::AtFirstTransfer);
  } catch (...) {
    const bool createdHere =
        request.disposition == CREATE_NEW ||
        ((request.disposition == OPEN_ALWAYS || request.disposition == CREATE_ALWAYS) && !existedBefore);
    if (createdHere) {
      DeleteFileW(path.c_str());
    }
    throw;
  }
}

// Opens (or makes) the file; its InternalHandle becomes the context.
NTSTATUS openFile(Volume& volume, const std::u16string& path, const StorageItem& item, OpenRequest request,
                  DOKAN_FILE_INFO& fileInfo) {
  if (dropsHiddenOrSystem(item, request)) {
    return STATUS_ACCESS_DENIED;
  }
  widenForFile(request);
  // An overwrite may store new attribute bits or a descriptor: it never lends a tag to planted ones.
  const bool overwrites =
      item.exists() && (request.disposition == TRUNCATE_EXISTING || request.disposition == CREATE_ALWAYS);
  DWORD settledAttributes = item.attributes;
  if (overwrites) {
    volume.seal().settle(path);
    if (const DWORD now = GetFileAttributesW(path.c_str()); now != INVALID_FILE_ATTRIBUTES) {
      settledAttributes = now;
    }
  }
  HANDLE handle = CreateFileW(path.c_str(), request.access, request.share, request.security, request.disposition,
                              request.attributesAndFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastErrorStatus();
  }
  const bool existedBefore = GetLastError() == ERROR_ALREADY_EXISTS;
  if (item.exists() && request.disposition == TRUNCATE_EXISTING) {
    SetFileAttributesW(path.c_str(), request.attributesAndFlags | settledAttributes);
  }
  const bool created = request.disposition == CREATE_NEW ||
                       ((request.disposition == OPEN_ALWAYS || request.disposition == CREATE_ALWAYS) && !existedBefore);
  if (overwrites || (created && storesMetadata(request))) {
    volume.seal().seal(path);
  }
  std::unique_ptr<VirtualFile> file = fileObject(volume, handle, path, request, existedBefore);
  auto record = std::make_unique<InternalHandle>(InternalHandle{std::move(file), handle});
  fileInfo.Context = reinterpret_cast<ULONG64>(record.release());
  if ((request.disposition == OPEN_ALWAYS || request.disposition == CREATE_ALWAYS) && existedBefore) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DokanDriverImpl::createFileHandle(const std::u16string& volumePath, DWORD creationDisposition,
                                           DWORD attributesAndFlags, SECURITY_ATTRIBUTES* securityAttributes,
                                           DWORD desiredAccess, DWORD shareAccess, ULONG createOptions,
                                           DOKAN_FILE_INFO& fileInfo, UCHAR& isDirectory) {
  LOG_VERBOSE << "file: " << volumePath;
  fileInfo.Context = 0;
  const StoragePath storage =
      mayCreate(creationDisposition) ? volume_.createPath(volumePath) : volume_.findPath(volumePath);
  if (!storage.translated()) {
    setPathError(storage);
    return lastErrorStatus();
  }
  DWORD attributes = GetFileAttributesW(storage.path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    attributes = provenAttributes(storage, attributes); // a planted SYSTEM bit must not refuse an overwrite
  }
  const StorageItem item{attributes};
  OpenRequest request{creationDisposition, attributesAndFlags, securityAttributes,
                      desiredAccess,       shareAccess,        createOptions};
  if (item.isFolder()) {
    if ((createOptions & FILE_NON_DIRECTORY_FILE) != 0) {
      LOG_ERROR << "Requested to open folder as a regular file";
      LOG_DEBUG << "Folder name: " << volumePath;
      return STATUS_FILE_IS_A_DIRECTORY;
    }
    isDirectory = 1;
    request.share |= FILE_SHARE_READ;
  }
  if (isDirectory) {
    return openFolder(volume_, storage.path, item, request, fileInfo);
  }
  return openFile(volume_, storage.path, item, request, fileInfo);
}

} // namespace norvex::daemon
