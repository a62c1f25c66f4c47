#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/file_stat.h"
#include "platform/dokan/hidden_items.h"
#include "platform/dokan/item_metadata.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/open_request.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"

namespace norvex::daemon {
namespace {

constexpr ACCESS_MASK deleteAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Whether the kernel may keep the file's cached pages for this open: they hold while the file's
// write time and size are those of its last open. The kernel moves no access time of a FUSE item
// and a read its pages serve reaches no request, so an open for reading that moved the access time
// (the storage item's own, at the read of its header; a remembered one under strictatime) lets
// the pages go: the first read then asks, and the kernel asks for the access time again after it.
bool keepsPages(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, bool reads,
                const timespec& openedAt) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (mount.operations->GetFileInformation == nullptr ||
      !NT_SUCCESS(mount.operations->GetFileInformation(path.c_str(), &information, &info))) {
    return false;
  }
  const std::uint64_t index = fileIndexOf(information);
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  const bool holds = mount.fileOpens.pagesHold(index, timespecFromFileTime(information.ftLastWriteTime), size);
  if (!reads || mount.accessTimes.rule == AccessTimeRule::never) {
    return holds;
  }
  if (mount.accessTimes.rule == AccessTimeRule::strict) {
    mount.fileOpens.rememberRead(index, fileTimeNow(CLOCK_REALTIME));
    return false;
  }
  return holds && earlierTime(timespecFromFileTime(information.ftLastAccessTime), openedAt);
}

// Opens the request's item for a handle of its own, which `fi` then carries.
int openHandle(Request& request, fuse_file_info* fi, ULONG disposition, ACCESS_MASK access, ULONG attributes,
               ULONG options, PSECURITY_DESCRIPTOR descriptor = nullptr) {
  MountState& mount = request.mount;
  auto handle = std::make_unique<OpenHandle>();
  handle->path = request.path;
  handle->info = newFileInfo(mount);
  handle->info.WriteToEndOfFile = (fi->flags & O_APPEND) ? 1 : 0;
  handle->info.Nocache = (fi->flags & O_DIRECT) ? 1 : 0;
  // The storage's own clock step: an access time it set at this open is not before this.
  const timespec openedAt = fileTimeNow(CLOCK_REALTIME_COARSE);
  const int error = openItem(mount, request.path, access, attributes, disposition, options, handle->info, descriptor);
  if (error != 0) {
    return -error;
  }
  if ((options & FILE_NON_DIRECTORY_FILE) != 0) {
    const bool reads = (fi->flags & O_ACCMODE) != O_WRONLY;
    fi->keep_cache = keepsPages(mount, request.path, handle->info, reads, openedAt) ? 1 : 0;
  }
  mount.addHandle(handle.get());
  fi->fh = reinterpret_cast<std::uintptr_t>(handle.release());
  return 0;
}

// Makes a new item at `path` and closes it at once: 0 or an errno.
int makeItem(MountState& mount, const std::u16string& path, ACCESS_MASK access, DWORD attributes, ULONG options,
             PSECURITY_DESCRIPTOR descriptor) {
  DOKAN_FILE_INFO info = newFileInfo(mount);
  const int error = openItem(mount, path, access, attributes, FILE_CREATE, options, info, descriptor);
  if (error == 0) {
    closeItem(mount, path, info);
  }
  return error;
}

// Has the delete at Cleanup really happened? Cleanup has no answer, so the name is looked up.
int confirmGone(MountState& mount, const std::u16string& path) {
  const int probe =
      withShortOpen(mount, path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, [](DOKAN_FILE_INFO&) { return 0; });
  // Only "not found" confirms it, and a delete that is not known to be done is not reported as
  // done: a name still found is an I/O error, a look-up that failed says why it failed.
  if (probe == ENOENT) {
    return 0;
  }
  return probe == 0 ? EIO : probe;
}

// The attributes of an open item, or INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD attributesOf(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (mount.operations->GetFileInformation == nullptr ||
      !NT_SUCCESS(mount.operations->GetFileInformation(path.c_str(), &information, &info))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return information.dwFileAttributes;
}

// Sets READONLY back on a file whose delete did not happen after all.
int restoreReadOnly(MountState& mount, const std::u16string& path, DWORD attributes) {
  return withShortOpen(mount, path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, 0,
                       [&](DOKAN_FILE_INFO& info) {
                         return errnoFromNtStatus(mount.operations->SetFileAttributes(path.c_str(), attributes, &info));
                       });
}

int deleteItem(MountState& mount, const std::u16string& path, bool folder) {
  const DOKAN_OPERATIONS& ops = *mount.operations;
  DOKAN_FILE_INFO info = newFileInfo(mount);
  const int opened =
      openItem(mount, path, deleteAccess, 0, FILE_OPEN, folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, info);
  if (opened != 0) {
    return -opened;
  }
  // A read-only file cannot be deleted on Windows; under POSIX its folder alone decides, and the
  // kernel has checked that. The attribute is dropped for the delete and set again if it fails.
  DWORD readOnlyAttributes = INVALID_FILE_ATTRIBUTES;
  if (!folder && ops.SetFileAttributes != nullptr) {
    const DWORD attributes = attributesOf(mount, path, info);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      if (NT_SUCCESS(ops.SetFileAttributes(path.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable, &info))) {
        readOnlyAttributes = attributes;
      }
    }
  }
  info.DeleteOnClose = 1;
  if (folder) {
    mount.folderMetadata.forgetAll(); // a folder made at this path later is another folder
  }
  auto ask = folder ? ops.DeleteDirectory : ops.DeleteFile;
  const NTSTATUS answer = ask != nullptr ? ask(path.c_str(), &info) : STATUS_SUCCESS;
  if (!NT_SUCCESS(answer)) {
    info.DeleteOnClose = 0;
    if (readOnlyAttributes != INVALID_FILE_ATTRIBUTES) {
      ops.SetFileAttributes(path.c_str(), readOnlyAttributes, &info);
    }
    closeItem(mount, path, info);
    return -errnoFromNtStatus(answer);
  }
  // A file with other names lives on: the attribute dropped for the delete goes back through one.
  const std::vector<std::u16string> others =
      readOnlyAttributes != INVALID_FILE_ATTRIBUTES ? mount.linkedNames.othersOf(path) : std::vector<std::u16string>{};
  closeItem(mount, path, info);
  const int gone = confirmGone(mount, path);
  if (gone != 0 && readOnlyAttributes != INVALID_FILE_ATTRIBUTES) {
    restoreReadOnly(mount, path, readOnlyAttributes);
  }
  for (const std::u16string& other : gone == 0 ? others : std::vector<std::u16string>{}) {
    if (restoreReadOnly(mount, other, readOnlyAttributes) == 0) {
      break; // a recorded name may be gone since (hidden while open)
    }
  }
  return -gone;
}

enum class ItemKind { Missing, File, Folder };

// What is at `path`, by a short open of its attributes; an errno when that open fails otherwise
// than with a missing name.
int kindOf(MountState& mount, const std::u16string& path, ItemKind& kind) {
  bool folder = false;
  const int error = withShortOpen(mount, path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, [&](DOKAN_FILE_INFO& info) {
    folder = info.IsDirectory != 0;
    return 0;
  });
  if (error == ENOENT) {
    kind = ItemKind::Missing;
    return 0;
  }
  kind = folder ? ItemKind::Folder : ItemKind::File;
  return error;
}

// The callbacks replace only files with files. POSIX also lets a folder replace an empty folder,
// and refuses a mix of kinds with the target's kind: a file over a folder is EISDIR, a folder
// over a file ENOTDIR. The empty target folder is deleted first (`removedFolder` is then set);
// the move follows at once.
int prepareTarget(MountState& mount, const std::u16string& target, bool sourceIsFolder, bool& removedFolder) {
  ItemKind kind = ItemKind::Missing;
  if (const int error = kindOf(mount, target, kind); error != 0) {
    return -error;
  }
  switch (kind) {
  case ItemKind::Missing: return 0;
  case ItemKind::File: return sourceIsFolder ? -ENOTDIR : 0;
  case ItemKind::Folder:
    if (!sourceIsFolder) {
      return -EISDIR;
    }
    if (const int deleted = deleteItem(mount, target, true); deleted != 0) {
      return deleted;
    }
    removedFolder = true;
    return 0;
  }
  return 0;
}

// Makes again the empty folder a failed move was to replace, so a refused rename changes nothing
// that can be seen (its times and attributes are new).
void restoreFolder(MountState& mount, const std::u16string& path) {
  makeItem(mount, path, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_DIRECTORY_FILE, nullptr);
}

// The two items swap names (renameat2 with RENAME_EXCHANGE); both names exist, so neither is new.
int exchangeItems(MountState& mount, const std::u16string& from, const std::u16string& to) {
  if (mount.operations->ExchangeFiles == nullptr) {
    return -EINVAL; // as a file system that cannot exchange answers
  }
  if (isHiddenItemPath(from) || isHiddenItemPath(to)) {
    return -ENOENT; // a deleted file's name is no name to exchange
  }
  DOKAN_FILE_INFO info = newFileInfo(mount);
  if (const int opened = openItem(mount, from, deleteAccess, 0, FILE_OPEN, 0, info); opened != 0) {
    return -opened;
  }
  const NTSTATUS status = mount.operations->ExchangeFiles(from.c_str(), to.c_str(), &info);
  if (NT_SUCCESS(status)) {
    // Both names reach other files now: they are recorded again when next shown.
    mount.linkedNames.removed(from);
    mount.linkedNames.removed(to);
    mount.exchangeHandles(from, to);
    // Folders beneath either name are at other paths now.
    mount.folderMetadata.forgetAll();
  }
  closeItem(mount, NT_SUCCESS(status) ? to : from, info);
  const int error = errnoFromNtStatus(status);
  return -(error == EOPNOTSUPP ? EINVAL : error);
}

} // namespace

int openRequest(const char* path, fuse_file_info* fi) {
  return serveRequest("open", path, nullptr, Needs::item, [&](Request& request) {
    const ULONG disposition = dispositionFromOpenFlags(fi->flags);
    const ULONG attributes = disposition == FILE_OPEN ? 0 : FILE_ATTRIBUTE_NORMAL;
    return openHandle(request, fi, disposition, accessFromOpenFlags(fi->flags), attributes, FILE_NON_DIRECTORY_FILE);
  });
}

int createRequest(const char* path, mode_t mode, fuse_file_info* fi) {
  return serveRequest("create", path, nullptr, Needs::newItem, [&](Request& request) {
    std::vector<std::uint8_t> descriptor = newItemDescriptor(request.mount, request.path, mode, false);
    return openHandle(request, fi, dispositionFromOpenFlags(fi->flags | O_CREAT), accessFromOpenFlags(fi->flags),
                      attributesForCreate(mode), FILE_NON_DIRECTORY_FILE, descriptorOrNone(descriptor));
  });
}

int opendirRequest(const char* path, fuse_file_info* fi) {
  return serveRequest("opendir", path, nullptr, Needs::item, [&](Request& request) {
    return openHandle(request, fi, FILE_OPEN, FILE_GENERIC_READ, 0, FILE_DIRECTORY_FILE);
  });
}

int releaseRequest(const char* path, fuse_file_info* fi) {
  return serveRequest("release", path, fi, Needs::handle, [&](Request& request) {
    std::unique_ptr<OpenHandle> handle(request.handle);
    request.mount.removeHandle(handle.get());
    closeItem(request.mount, request.path, handle->info);
    return 0;
  });
}

int mkdirRequest(const char* kernelPath, mode_t mode) {
  return serveRequest("mkdir", kernelPath, nullptr, Needs::newItem, [&](Request& request) {
    std::vector<std::uint8_t> descriptor = newItemDescriptor(request.mount, request.path, mode, true);
    return -makeItem(request.mount, request.path, FILE_GENERIC_READ, attributesForCreate(mode), FILE_DIRECTORY_FILE,
                     descriptorOrNone(descriptor));
  });
}

int mknodRequest(const char* kernelPath, mode_t mode, dev_t device) {
  return serveRequest("mknod", kernelPath, nullptr, Needs::newItem, [&](Request& request) {
    // A special file is an empty file marked SYSTEM whose descriptor names its type and device;
    // the kernel gives it its behaviour.
    SpecialType type = SpecialType::None;
    switch (mode & S_IFMT) {
    case S_IFREG: break;
    case S_IFIFO: type = SpecialType::Fifo; break;
    case S_IFSOCK: type = SpecialType::Socket; break;
    case S_IFCHR: type = SpecialType::CharDevice; break;
    case S_IFBLK: type = SpecialType::BlockDevice; break;
    default: return -EPERM;
    }
    MountState& mount = request.mount;
    if (type != SpecialType::None && mount.operations->GetFileSecurity == nullptr) {
      return -EPERM; // the type could never be shown again
    }
    std::vector<std::uint8_t> descriptor = newItemDescriptor(mount, request.path, mode, false, type, device);
    const DWORD attributes = attributesForCreate(mode) | (type == SpecialType::None ? 0 : FILE_ATTRIBUTE_SYSTEM);
    return -makeItem(mount, request.path, FILE_GENERIC_WRITE, attributes, FILE_NON_DIRECTORY_FILE,
                     descriptorOrNone(descriptor));
  });
}

int unlinkRequest(const char* kernelPath) {
  return serveRequest("unlink", kernelPath, nullptr, Needs::item, [&](Request& request) {
    const int result = deleteItem(request.mount, request.path, false);
    if (result == 0) {
      request.mount.tellKernel(request.mount.linkedNames.removed(request.path)); // one name less
    }
    // The stored item of a hidden name went when it was hidden; a file that a user gave such a
    // name is deleted as any other.
    if (result == -ENOENT && isHiddenItemPath(request.path)) {
      request.mount.forgetHiddenMetadata(request.path);
      return 0;
    }
    return result;
  });
}

int rmdirRequest(const char* kernelPath) {
  return serveRequest("rmdir", kernelPath, nullptr, Needs::item,
                      [&](Request& request) { return deleteItem(request.mount, request.path, true); });
}

int renameRequest(const char* kernelFrom, const char* kernelTo, unsigned int flags) {
  return serveRequest("rename", kernelFrom, nullptr, Needs::item, [&](Request& request) {
    // RENAME_WHITEOUT (an overlay's marker left at the old name) has no counterpart.
    if (flags != RENAME_EXCHANGE && (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
      return -EINVAL;
    }
    const std::u16string& from = request.path;
    const auto to = dokanPathFromKernel(kernelTo);
    if (!to) {
      return -EBADF; // as for any request without a path (serveRequest)
    }
    MountState& mount = request.mount;
    if (flags == RENAME_EXCHANGE) {
      return exchangeItems(mount, from, *to);
    }
    if (!newNameFits(kernelTo)) {
      return -ENAMETOOLONG;
    }
    if (isHiddenItemPath(*to) && !isHiddenItemPath(from)) {
      // A file deleted while open: delete it now, keep the name and the metadata in its handles.
      const std::optional<PosixMetadata> metadata = shownMetadata(mount, from);
      const int deleted = deleteItem(mount, from, false);
      if (deleted == 0 && mount.hideHandles(from, *to) && metadata) {
        mount.keepHiddenMetadata(*to, *metadata);
      }
      if (deleted == 0) {
        // The other names show one name less. The name stays recorded: the open handles still
        // carry it, and their writes reach the other names.
        mount.tellKernel(mount.linkedNames.othersOf(from));
      }
      return deleted;
    }
    if (mount.operations->MoveFile == nullptr) {
      return -ENOSYS;
    }
    DOKAN_FILE_INFO info = newFileInfo(mount);
    const int opened = openItem(mount, from, deleteAccess, 0, FILE_OPEN, 0, info);
    if (opened != 0) {
      return -opened;
    }
    const BOOL replace = (flags & RENAME_NOREPLACE) ? FALSE : TRUE;
    bool removedFolder = false;
    if (replace && from != *to) {
      if (const int refused = prepareTarget(mount, *to, info.IsDirectory != 0, removedFolder); refused != 0) {
        closeItem(mount, from, info);
        return refused;
      }
    }
    const NTSTATUS status = mount.operations->MoveFile(from.c_str(), to->c_str(), replace, &info);
    // After a rename every handle on the item, or on an item beneath it, carries the new name, as
    // on Windows; so does the clean-up of this open.
    if (NT_SUCCESS(status)) {
      // A file replaced at `to` has one name less where it has others.
      mount.tellKernel(mount.linkedNames.removed(*to));
      mount.linkedNames.moved(from, *to);
      mount.moveHandles(from, *to);
      // Folders beneath a moved folder are at other paths now. A file's move changes no folder's
      // path: it cannot replace a folder, and a replaced folder was forgotten as it was deleted.
      if (info.IsDirectory != 0) {
        mount.folderMetadata.forgetAll();
      }
    }
    closeItem(mount, NT_SUCCESS(status) ? *to : from, info);
    if (!NT_SUCCESS(status) && removedFolder) {
      restoreFolder(mount, *to);
    }
    return -errnoFromNtStatus(status);
  });
}

} // namespace norvex::daemon
