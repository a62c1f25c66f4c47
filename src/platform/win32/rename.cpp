// SetFileInformationByHandle: renaming what a handle has open (an allocation goes on to
// allocation.cpp).
#include "platform/win32/allocation.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/files.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/resolved_folders.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

using namespace norvex::daemon;

namespace {

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The target as a POSIX path: a bare name stays in the item's folder, a name relative to a
// root handle goes under that handle's folder, anything else is taken as given.
std::optional<std::string> targetPath(const HandleObject& source, const FILE_RENAME_INFO& info) {
  std::u16string_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
  while (!name.empty() && name.back() == u'\0') {
    name.remove_suffix(1);
  }
  auto converted = posixPathFromWin32(name);
  if (!converted) {
    return std::nullopt;
  }
  if (info.RootDirectory != nullptr) {
    auto* root = handleObject(info.RootDirectory, {HandleKind::Directory});
    if (root == nullptr) {
      return std::nullopt;
    }
    return root->path + "/" + *converted;
  }
  if (converted->find('/') == std::string::npos) {
    return parentOfPosixPath(source.path) + "/" + *converted;
  }
  return converted;
}

// The handle's item and the item at `target` swap names (renameat2 with RENAME_EXCHANGE); the
// handle follows its item to the target.
BOOL exchangeItems(HandleObject& object, const std::string& target) {
  int error = 0;
  auto from = ItemLocation::resolve(object.path, error);
  if (!from) {
    return setLastErrorForPath(error, object.path);
  }
  auto to = ItemLocation::resolve(target, error);
  if (!to) {
    return setLastErrorForPath(error, target);
  }
  auto sourceStatus = statusAt(from->folder(), from->name(), AT_SYMLINK_NOFOLLOW, error);
  if (!sourceStatus) {
    return setLastErrorForPath(error, object.path);
  }
  auto targetStatus = statusAt(to->folder(), to->name(), AT_SYMLINK_NOFOLLOW, error);
  if (!targetStatus) {
    return setLastErrorForPath(error, target);
  }
  int result = -1;
  do {
    result = systemCalls().renameat2(from->folder(), from->name(), to->folder(), to->name(), RENAME_EXCHANGE);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error = errno;
    // A file system that cannot exchange names says EINVAL; the names are then left as they were.
    return error == EINVAL ? fail(ERROR_NOT_SUPPORTED) : setLastErrorForPath(error, target);
  }
  if (sourceStatus->isDirectory || targetStatus->isDirectory) {
    forgetResolvedFolders(); // folders opened as paths beneath either name are elsewhere now
  }
  object.path = target;
  return TRUE;
}

} // namespace

BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, LPVOID lpFileInformation,
                                DWORD dwBufferSize) {
  auto* object = handleObject(hFile, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (FileInformationClass == FileAllocationInfo) {
    return setFileAllocation(hFile, lpFileInformation, dwBufferSize);
  }
  if (FileInformationClass != FileRenameInfo && FileInformationClass != FileRenameInfoEx) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  constexpr std::size_t header = offsetof(FILE_RENAME_INFO, FileName);
  if (lpFileInformation == nullptr || dwBufferSize < header) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const auto& info = *static_cast<const FILE_RENAME_INFO*>(lpFileInformation);
  if (info.FileNameLength == 0 || info.FileNameLength % sizeof(WCHAR) != 0 ||
      info.FileNameLength > dwBufferSize - header) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const bool extended = FileInformationClass == FileRenameInfoEx;
  if (extended && (info.Flags & ~(FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_EXCHANGE)) != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  auto target = targetPath(*object, info);
  if (!target) {
    return FALSE;
  }
  if (extended && (info.Flags & FILE_RENAME_FLAG_EXCHANGE) != 0) {
    return exchangeItems(*object, *target);
  }
  const bool replaceIfExists =
      extended ? (info.Flags & FILE_RENAME_FLAG_REPLACE_IF_EXISTS) != 0 : info.ReplaceIfExists != 0;
  const std::string& source = object->path;
  // Both names are taken as they are: a link at either is renamed or replaced as the link itself.
  int error = 0;
  auto from = ItemLocation::resolve(source, error);
  if (!from) {
    return setLastErrorForPath(error, source);
  }
  auto sourceStatus = statusAt(from->folder(), from->name(), AT_SYMLINK_NOFOLLOW, error);
  if (!sourceStatus) {
    return setLastErrorForPath(error, source);
  }
  auto to = ItemLocation::resolve(*target, error);
  if (!to) {
    return setLastErrorForPath(error, *target);
  }
  if (auto targetStatus = statusAt(to->folder(), to->name(), AT_SYMLINK_NOFOLLOW, error)) {
    bool sameItem = targetStatus->inode == sourceStatus->inode &&
                    targetStatus->deviceMajor == sourceStatus->deviceMajor &&
                    targetStatus->deviceMinor == sourceStatus->deviceMinor;
    if (sameItem && *target == source) {
      return TRUE;
    }
    if (!sameItem) {
      if (!replaceIfExists) {
        return fail(ERROR_ALREADY_EXISTS);
      }
      // An existing folder is never replaced, nor is a file replaced by a folder.
      if (targetStatus->isDirectory || sourceStatus->isDirectory) {
        return fail(ERROR_ACCESS_DENIED);
      }
    }
  }
  int result = -1;
  do {
    result = systemCalls().renameat2(from->folder(), from->name(), to->folder(), to->name(),
                                     replaceIfExists ? 0u : RENAME_NOREPLACE);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EINVAL && !replaceIfExists) {
    // A file system without no-replace renames: the look above is the best check there is.
    result = systemCalls().renameat2(from->folder(), from->name(), to->folder(), to->name(), 0);
  }
  if (result != 0) {
    error = errno;
    return error == EEXIST ? fail(ERROR_ALREADY_EXISTS) : setLastErrorForPath(error, *target);
  }
  if (sourceStatus->isDirectory) {
    forgetResolvedFolders(); // folders opened as paths beneath the old name are elsewhere now
  }
  object->path = *target;
  return TRUE;
}
