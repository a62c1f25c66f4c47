// Symbolic links: a file marked REPARSE_POINT whose contents are the target, written and read
// through the ordinary callbacks. Nothing is ever followed here; the kernel follows links. Hard
// links: a second name for a file, through the interface's own CreateHardLink.
#include <fcntl.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/hidden_items.h"
#include "platform/dokan/item_metadata.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"

namespace norvex::daemon {
namespace {

// Writes all of `data` from offset 0; 0 or an errno.
int writeWhole(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, std::string_view data) {
  if (mount.operations->WriteFile == nullptr) {
    return ENOSYS;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    const NTSTATUS status =
        mount.operations->WriteFile(path.c_str(), data.data() + done, static_cast<DWORD>(data.size() - done), &written,
                                    static_cast<LONGLONG>(done), &info);
    if (!NT_SUCCESS(status)) {
      return errnoFromNtStatus(status);
    }
    if (written == 0) {
      return EIO;
    }
    done += written;
  }
  return 0;
}

// What link(2) says for an answer of CreateHardLink: a volume that cannot link this file says
// EPERM there, whatever word the volume used.
int linkErrno(NTSTATUS status) {
  const int error = errnoFromNtStatus(status);
  return error == EOPNOTSUPP || error == EXDEV ? EPERM : error;
}

} // namespace

int symlinkRequest(const char* target, const char* kernelPath) {
  return serveRequest("symlink", kernelPath, nullptr, Needs::newItem, [&](Request& request) {
    if (target == nullptr) {
      return -EINVAL;
    }
    MountState& mount = request.mount;
    const std::u16string& path = request.path;
    DOKAN_FILE_INFO info = newFileInfo(mount);
    std::vector<std::uint8_t> descriptor = newItemDescriptor(mount, path, 0777, false);
    // An ordinary file until its whole target is written: the mark comes last, in the one step that
    // also tags it, so an interrupted symlink leaves a file and never a link to half a target.
    const int opened = openItem(mount, path, FILE_GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE, info, descriptorOrNone(descriptor));
    if (opened != 0) {
      return -opened;
    }
    int written = writeWhole(mount, path, info, target);
    if (written == 0) {
      written = mount.operations->SetFileAttributes == nullptr
                    ? ENOSYS
                    : errnoFromNtStatus(
                          mount.operations->SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_REPARSE_POINT, &info));
    }
    if (written != 0 && mount.operations->DeleteFile != nullptr) {
      // A link without its whole target is not left behind.
      info.DeleteOnClose = 1;
      if (!NT_SUCCESS(mount.operations->DeleteFile(path.c_str(), &info))) {
        info.DeleteOnClose = 0;
      }
    }
    closeItem(mount, path, info);
    return -written;
  });
}

int readlinkRequest(const char* kernelPath, char* buffer, size_t size) {
  return serveRequest("readlink", kernelPath, nullptr, Needs::item, [&](Request& request) {
    if (buffer == nullptr || size == 0) {
      return -EINVAL;
    }
    MountState& mount = request.mount;
    const std::u16string& path = request.path;
    if (mount.operations->GetFileInformation == nullptr || mount.operations->ReadFile == nullptr) {
      return -ENOSYS;
    }
    return -withShortOpen(mount, path, FILE_GENERIC_READ, FILE_NON_DIRECTORY_FILE, [&](DOKAN_FILE_INFO& info) {
      BY_HANDLE_FILE_INFORMATION information{};
      const NTSTATUS status = mount.operations->GetFileInformation(path.c_str(), &information, &info);
      if (!NT_SUCCESS(status)) {
        return errnoFromNtStatus(status);
      }
      if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return EINVAL;
      }
      // The kernel's buffer holds the target and its terminator; a longer target is cut, as
      // readlink(2) cuts it.
      std::size_t done = 0;
      while (done < size - 1) {
        DWORD read = 0;
        const NTSTATUS answer =
            mount.operations->ReadFile(path.c_str(), buffer + done, static_cast<DWORD>(size - 1 - done), &read,
                                       static_cast<LONGLONG>(done), &info);
        if (!NT_SUCCESS(answer)) {
          return errnoFromNtStatus(answer);
        }
        if (read == 0) {
          break;
        }
        done += read;
      }
      buffer[done] = '\0';
      return 0;
    });
  });
}

int linkRequest(const char* kernelPath, const char* kernelNewPath) {
  return serveRequest("link", kernelPath, nullptr, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    const std::u16string& path = request.path;
    const auto newPath = dokanPathFromKernel(kernelNewPath);
    if (!newPath) {
      return -EBADF; // as for any request without a path (serveRequest)
    }
    if (mount.operations->CreateHardLink == nullptr) {
      return -EPERM; // as a file system without hard links answers
    }
    if (!newNameFits(kernelNewPath)) {
      return -ENAMETOOLONG;
    }
    if (isHiddenItemPath(path) || isHiddenItemPath(*newPath)) {
      return -ENOENT; // a deleted file has no name to link, and no hidden name is ever stored
    }
    return -withShortOpen(mount, path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, [&](DOKAN_FILE_INFO& info) {
      if (info.IsDirectory != 0) {
        return EPERM; // a folder has one name, as on Linux
      }
      const int error = linkErrno(mount.operations->CreateHardLink(path.c_str(), newPath->c_str(), &info));
      if (error != 0) {
        return error;
      }
      // Both names are recorded as the one file's, and every name of it shows one name more (the
      // kernel counts the new name for the new name alone).
      BY_HANDLE_FILE_INFORMATION information{};
      if (mount.operations->GetFileInformation != nullptr &&
          NT_SUCCESS(mount.operations->GetFileInformation(path.c_str(), &information, &info))) {
        const LinkedNames::Identity identity{information.dwVolumeSerialNumber,
                                             std::uint64_t{information.nFileIndexHigh} << 32 |
                                                 information.nFileIndexLow};
        mount.linkedNames.seen(path, identity, information.nNumberOfLinks);
        mount.linkedNames.seen(*newPath, identity, information.nNumberOfLinks);
      }
      std::vector<std::u16string> names = mount.linkedNames.othersOf(*newPath);
      names.push_back(path);
      mount.tellKernel(names);
      return 0;
    });
  });
}

} // namespace norvex::daemon
