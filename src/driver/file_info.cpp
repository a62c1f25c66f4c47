// Sizes, attributes and times of files and folders as the volume reports and changes them.
#include "driver/dokan_driver_impl.h"
#include "driver/plain_size.h"

#include "driver/cleanup_list.h"
#include "platform/logging/log.h"
#include "platform/win32/file_time.h"
#include "platform/win32/windows.h"

namespace norvex::daemon {

// Rewrites the stored size, split over the low and high words, in place as the plain size, using
// the volume's header size.
void DokanDriverImpl::toPlainSize(DWORD& low, DWORD& high) const {
  norvex::daemon::toPlainSize(low, high, volume_.headerSize());
}

// Fills information from the caller's storage handle. When that handle is null or invalid, it uses
// a temporary read-only handle on the translated path instead, and the cleanup list closes that
// handle on every return. A path that does not translate fails with its path error as an NTSTATUS.
NTSTATUS DokanDriverImpl::getFileInformation(HANDLE handle, const std::u16string& volumePath, bool isFolder,
                                             BY_HANDLE_FILE_INFORMATION& information, FILETIME* changeTime) {
  LOG_VERBOSE << "file: " << volumePath;
  const StoragePath storage = volume_.findPath(volumePath);
  const std::u16string& path = storage.path;
  CleanupList cleanup;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    LOG_WARNING << "Invalid handle";
    LOG_DEBUG << "Invalid handle is for path " << path;
    if (storage.translated()) {
      handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
      handle = INVALID_HANDLE_VALUE;
      setPathError(storage);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      LOG_ERROR << "Unable to reopen";
      return lastErrorStatus();
    }
    cleanup.add([handle] { CloseHandle(handle); });
  }
  // Every change the drive makes to an item (its data, size, metadata and tag, its name) changes
  // its storage item, and a read or a look changes nothing there: the storage item's change time
  // is the item's own, and it survives a remount.
  FILE_BASIC_INFO basic{};
  // The change time is read only when asked for; if the query fails, *changeTime keeps whatever
  // the caller put there.
  if (changeTime != nullptr && GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    *changeTime = fileTimeFromTicks(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
  }
  // When the handle query fails, a non-root path falls back to a search on the storage path and
  // copies only attributes, times and size from it; the other fields are not set here.
  if (!GetFileInformationByHandle(handle, &information)) {
    LOG_WARNING << "GetFileInformationByHandle failure: " << GetLastError();
    if (volumePath.size() > 1) {
      WIN32_FIND_DATAW entry{};
      HANDLE find = INVALID_HANDLE_VALUE;
      if (storage.translated()) {
        find = FindFirstFileW(path.c_str(), &entry);
      } else {
        setPathError(storage);
      }
      if (find == INVALID_HANDLE_VALUE) {
        LOG_ERROR << "Unable to search file";
        return lastErrorStatus();
      }
      information.dwFileAttributes = entry.dwFileAttributes;
      information.ftCreationTime = entry.ftCreationTime;
      information.ftLastAccessTime = entry.ftLastAccessTime;
      information.ftLastWriteTime = entry.ftLastWriteTime;
      information.nFileSizeHigh = entry.nFileSizeHigh;
      information.nFileSizeLow = entry.nFileSizeLow;
      FindClose(find);
    } else {
      // Only the attributes are read for the root; a failed GetFileAttributesW stores
      // INVALID_FILE_ATTRIBUTES as the attributes.
      information.dwFileAttributes = GetFileAttributesW(path.c_str()); // the root always translates
    }
  }
  // Folders keep their stored size; only a file's reported size drops the header.
  if (!isFolder) {
    toPlainSize(information.nFileSizeLow, information.nFileSizeHigh);
  }
  information.dwFileAttributes = provenAttributes(storage, information.dwFileAttributes, handle);
  return STATUS_SUCCESS;
}

// Returns the stored attributes when they carry neither the reparse-point nor the system bit, or
// when the seal check on the item finds it Genuine; otherwise ItemSeal decides which bits remain.
// An untranslated storage path never passes the check.
DWORD DokanDriverImpl::provenAttributes(const StoragePath& storage, DWORD attributes, HANDLE open) {
  // Only a link or a special file asks for the proof: the other stored bits show nothing Linux sees.
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYSTEM)) == 0 ||
      (storage.translated() && volume_.seal().check(storage.path, open) == SealCheck::Genuine)) {
    return attributes;
  }
  return ItemSeal::provenAttributes(attributes);
}

// Settles the seal before changing the attributes and seals again only after success, so a failed
// SetFileAttributesW returns without resealing.
NTSTATUS DokanDriverImpl::setFileAttributes(const std::u16string& volumePath, DWORD attributes) {
  LOG_INFO << "Set file attributes: " << attributes;
  LOG_DEBUG << "Set file attributes " << volumePath << ": " << attributes;
  const StoragePath path = volume_.findPath(volumePath);
  if (!path.translated()) {
    setPathError(path);
    return lastErrorStatus();
  }
  volume_.seal().settle(path.path);
  if (!SetFileAttributesW(path.path.c_str(), attributes)) {
    return lastErrorStatus();
  }
  volume_.seal().seal(path.path);
  return STATUS_SUCCESS;
}

// Works only on an open record's raw handle; a null creation, lastAccess or lastWrite leaves that
// time unchanged, as SetFileTime does.
NTSTATUS DokanDriverImpl::setFileTime(InternalHandle* record, const FILETIME* creation, const FILETIME* lastAccess,
                                      const FILETIME* lastWrite) {
  LOG_VERBOSE << "handle: " << (record != nullptr ? record->handle : nullptr);
  if (record == nullptr || record->handle == nullptr || record->handle == INVALID_HANDLE_VALUE) {
    LOG_WARNING << "FD unavailable while setting time";
    return STATUS_INVALID_HANDLE;
  }
  if (!SetFileTime(record->handle, creation, lastAccess, lastWrite)) {
    return lastErrorStatus();
  }
  return STATUS_SUCCESS;
}

} // namespace norvex::daemon
