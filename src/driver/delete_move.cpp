// Deletion at clean-up, the emptiness test of folders, renames through the open handle, and hard
// links.
#include "driver/dokan_driver_impl.h"

#include "platform/logging/log.h"
#include "platform/win32/stored_values.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace norvex::daemon {
namespace {

bool isDotEntry(const WCHAR* name) { return std::u16string_view(name) == u"." || std::u16string_view(name) == u".."; }

// Removes the storage entry of `volumePath` with `remove` (DeleteFileW or RemoveDirectoryW) once
// its last handle is closed; `kind` ("File" or "Folder") names it in the log.
NTSTATUS removeAtCleanup(Volume& volume, const std::u16string& volumePath, BOOL (*remove)(LPCWSTR), const char* kind) {
  const StoragePath path = volume.findPath(volumePath);
  if (!path.translated()) {
    setPathError(path);
    return lastErrorStatus();
  }
  // A file with other names lives on at them, and is tagged for where it still lives.
  if (!volume.seal().removeName(path.path, [&] { return remove(path.path.c_str()) == TRUE; })) {
    return lastErrorStatus();
  }
  LOG_INFO << kind << " deleted";
  LOG_DEBUG << kind << " " << volumePath << " deleted";
  return STATUS_SUCCESS;
}

// A FILE_RENAME_INFO naming `target`. The structure's one-character name member leaves room for
// the terminating zero; the buffer is made of max_align_t so that the structure at its start is
// aligned, and the name runs past the declared member, within the buffer's size.
class RenameInfo {
public:
  explicit RenameInfo(const std::u16string& target)
      : size_(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(WCHAR)),
        buffer_((size_ + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {
    auto* info = new (buffer_.data()) FILE_RENAME_INFO{};
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(2 * target.size());
    auto* name =
        reinterpret_cast<WCHAR*>(reinterpret_cast<unsigned char*>(info) + offsetof(FILE_RENAME_INFO, FileName));
    std::copy(target.begin(), target.end(), name);
    name[target.size()] = u'\0';
  }
  FILE_RENAME_INFO& get() { return *reinterpret_cast<FILE_RENAME_INFO*>(buffer_.data()); }
  DWORD size() const { return static_cast<DWORD>(size_); }

private:
  std::size_t size_;
  std::vector<std::max_align_t> buffer_;
};

// Whether the storage paths `first` and `second` name one item (two names of it, or one name).
bool oneItem(const std::u16string& first, const std::u16string& second) {
  const auto one = readStoredValues(first.c_str());
  const auto other = one ? readStoredValues(second.c_str()) : std::nullopt;
  return other && one->status.inode == other->status.inode && one->status.deviceMajor == other->status.deviceMajor &&
         one->status.deviceMinor == other->status.deviceMinor;
}

} // namespace

NTSTATUS DokanDriverImpl::canDeleteFolder(const std::u16string& volumePath) {
  LOG_VERBOSE << "file: " << volumePath;
  const StoragePath storage = volume_.findPath(volumePath);
  if (!storage.translated() && !storage.missing()) {
    setPathError(storage);
    return lastErrorStatus();
  }
  const std::u16string& path = storage.path;
  const DWORD attributes = storage.missing() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    LOG_INFO << "Unable to find folder";
    LOG_DEBUG << "Unable to find folder " << volumePath;
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    LOG_INFO << "File is not a folder.";
    LOG_DEBUG << "File " << volumePath << " is not a folder.";
    return STATUS_ACCESS_DENIED;
  }
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((path + u"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    LOG_ERROR << "invalid handle " << GetLastError();
    return lastErrorStatus();
  }
  while (isDotEntry(entry.cFileName)) {
    if (!FindNextFileW(find, &entry)) {
      const DWORD error = GetLastError();
      FindClose(find);
      if (error == ERROR_NO_MORE_FILES) {
        LOG_INFO << "Folder is safe to delete.";
        LOG_DEBUG << "Folder " << volumePath << " is safe to delete.";
        return STATUS_SUCCESS;
      }
      LOG_ERROR << "Unexpected error: " << error;
      return DokanNtStatusFromWin32(error);
    }
  }
  FindClose(find);
  LOG_INFO << "Cannot delete folder as it is not empty.";
  LOG_DEBUG << "Cannot delete folder " << volumePath << " as it is not empty (found file '"
            << std::u16string(entry.cFileName) << "').";
  return STATUS_DIRECTORY_NOT_EMPTY;
}

NTSTATUS DokanDriverImpl::cleanupFile(InternalHandle* record, const std::u16string& volumePath, bool deleteOnClose) {
  LOG_VERBOSE << "file: " << volumePath;
  if (record != nullptr) {
    // Closes the storage handle before any deletion, so this handle no longer holds the file.
    volume_.releaseGuard(record->file);
  }
  if (!deleteOnClose) {
    return STATUS_SUCCESS;
  }
  return removeAtCleanup(volume_, volumePath, DeleteFileW, "File");
}

NTSTATUS DokanDriverImpl::cleanupFolder(HANDLE handle, const std::u16string& volumePath, bool deleteOnClose) {
  LOG_VERBOSE << "file: " << volumePath;
  CloseHandle(handle);
  if (!deleteOnClose) {
    return STATUS_SUCCESS;
  }
  return removeAtCleanup(volume_, volumePath, RemoveDirectoryW, "Folder");
}

NTSTATUS DokanDriverImpl::moveFile(HANDLE handle, const std::u16string& volumePath, const std::u16string& newVolumePath,
                                   bool replace) {
  LOG_VERBOSE << "new file: " << newVolumePath;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return STATUS_INVALID_HANDLE;
  }
  const StoragePath source = volume_.findPath(volumePath);
  // The target is a name coming into being: it is numbered here when new.
  const StoragePath storage = volume_.createPath(newVolumePath);
  if (!storage.translated()) {
    setPathError(storage);
    return lastErrorStatus();
  }
  const std::u16string& target = storage.path;
  RenameInfo info(target);
  info.get().ReplaceIfExists = replace ? 1 : 0;
  // The item's tag names its place: it carries the tags of both places across the rename.
  if (source.translated()) {
    volume_.seal().beforeMove(source.path, target);
  }
  const auto rename = [&] {
    return SetFileInformationByHandle(handle, FileRenameInfo, &info.get(), info.size()) == TRUE;
  };
  // A file replaced at the target loses that name only: with other names it lives on at them.
  const bool renamed = replace && source.translated() && !oneItem(source.path, target)
                           ? volume_.seal().removeName(target, rename)
                           : rename();
  if (!renamed) {
    const DWORD error = GetLastError();
    if (source.translated()) {
      volume_.seal().afterMove(target, source.path);
    }
    SetLastError(error);
    return lastErrorStatus();
  }
  if (source.translated()) {
    volume_.seal().afterMove(source.path, target);
  } else {
    volume_.seal().seal(target);
  }
  return STATUS_SUCCESS;
}

// Both names exist and keep their numbers: the storage items under the two encoded names swap
// places. Each item is tagged for its own place and the other's before, and for its new place
// alone after, so a crash on either side leaves both genuine.
NTSTATUS DokanDriverImpl::exchangeFiles(HANDLE handle, const std::u16string& volumePath,
                                        const std::u16string& otherVolumePath) {
  LOG_VERBOSE << "exchange with: " << otherVolumePath;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return STATUS_INVALID_HANDLE;
  }
  const StoragePath source = volume_.findPath(volumePath);
  const StoragePath other = volume_.findPath(otherVolumePath);
  for (const StoragePath* path : {&source, &other}) {
    if (!path->translated()) {
      setPathError(*path);
      return lastErrorStatus();
    }
  }
  const std::u16string& target = other.path;
  RenameInfo info(target);
  info.get().Flags = FILE_RENAME_FLAG_EXCHANGE;
  volume_.seal().beforeMove(source.path, target);
  volume_.seal().beforeMove(target, source.path);
  const BOOL exchanged = SetFileInformationByHandle(handle, FileRenameInfoEx, &info.get(), info.size());
  const DWORD error = GetLastError();
  // Whichever way it went, each item no longer lives at the place it did not end at.
  volume_.seal().afterMove(target, source.path);
  volume_.seal().afterMove(source.path, target);
  if (!exchanged) {
    SetLastError(error);
    return lastErrorStatus();
  }
  return STATUS_SUCCESS;
}

// A second name for a file: numbered like any new item, then linked in storage, where both names
// reach one storage file (one IV header, one set of stored values). The item lives at both places
// before the link is made and at the places it has after, so a crash on either side leaves every
// name genuine.
NTSTATUS DokanDriverImpl::linkFile(const std::u16string& volumePath, const std::u16string& newVolumePath) {
  LOG_VERBOSE << "new name: " << newVolumePath;
  const StoragePath source = volume_.findPath(volumePath);
  if (!source.translated()) {
    setPathError(source);
    return lastErrorStatus();
  }
  const StoragePath storage = volume_.createPath(newVolumePath);
  if (!storage.translated()) {
    setPathError(storage);
    return lastErrorStatus();
  }
  volume_.seal().beforeLink(source.path, storage.path);
  const BOOL linked = CreateHardLinkW(storage.path.c_str(), source.path.c_str(), nullptr);
  const DWORD error = GetLastError();
  volume_.seal().afterLink(source.path, storage.path, linked == TRUE);
  if (linked != TRUE) {
    SetLastError(error);
    return lastErrorStatus();
  }
  LOG_INFO << "File linked";
  return STATUS_SUCCESS;
}

} // namespace norvex::daemon
