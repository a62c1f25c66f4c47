#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/file_stat.h"
#include "platform/dokan/item_metadata.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/open_request.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"
#include "platform/logging/log.h"

namespace norvex::daemon {
namespace {

// A listing knows no inode numbers (a find entry has none): libfuse's own mark for "unknown", which
// the kernel passes on as d_ino, so programs ask stat for the number.
constexpr ino_t unknownInode = 0xffffffff;

constexpr ACCESS_MASK metadataChangeAccess = attributeAccess | FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER;

// The name to look an item up under: the hidden name of an item deleted while open (the kernel
// may give the name it had at open), else the request's path.
std::u16string itemPathFor(MountState& mount, const std::u16string& path, const OpenHandle* handle) {
  std::u16string hidden = mount.hiddenNameOf(handle);
  return hidden.empty() ? path : hidden;
}

// The listing state of the FindFiles call running on this thread; the fill callback runs
// inside that call, on the same thread.
struct Listing {
  void* buffer;
  fuse_fill_dir_t filler;
  bool sawDot = false;
  bool sawDotDot = false;
  bool full = false;
};

// A Windows root has no "." and ".." entries, so filesystems written for it list none there;
// Linux programs expect both in every folder.
void addMissingDotEntries(Listing& listing) {
  struct stat folder {};
  folder.st_mode = S_IFDIR;
  folder.st_ino = unknownInode;
  if (!listing.sawDot && listing.filler(listing.buffer, ".", &folder, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
    return;
  }
  if (!listing.sawDotDot) {
    listing.filler(listing.buffer, "..", &folder, 0, static_cast<fuse_fill_dir_flags>(0));
  }
}
thread_local Listing* currentListing = nullptr;

int fillFindData(PWIN32_FIND_DATAW entry, PDOKAN_FILE_INFO) {
  Listing* listing = currentListing;
  if (listing == nullptr || entry == nullptr) {
    return 1;
  }
  const std::optional<std::string> name = kernelNameFromFindData(entry->cFileName);
  if (!name) {
    LOG_WARNING << "Skipping a listed name that the kernel cannot show";
    return 0;
  }
  listing->sawDot = listing->sawDot || *name == ".";
  listing->sawDotDot = listing->sawDotDot || *name == "..";
  // The listed type: a special file (SYSTEM marks one) is left unknown, its type being in its
  // descriptor, so that programs ask for it.
  struct stat st {};
  st.st_ino = unknownInode;
  const DWORD attributes = entry->dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    st.st_mode = S_IFDIR;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    st.st_mode = S_IFLNK;
  } else if ((attributes & FILE_ATTRIBUTE_SYSTEM) == 0) {
    st.st_mode = S_IFREG;
  }
  listing->full = listing->filler(listing->buffer, name->c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0;
  return listing->full ? 1 : 0;
}

// The storage item number of the item open in `info`; nullopt when it cannot be read.
std::optional<std::uint64_t> fileIndex(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (mount.operations->GetFileInformation == nullptr ||
      !NT_SUCCESS(mount.operations->GetFileInformation(path.c_str(), &information, &info))) {
    return std::nullopt;
  }
  return fileIndexOf(information);
}

void rememberRead(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info) {
  if (const auto index = fileIndex(mount, path, info)) {
    mount.fileOpens.rememberRead(*index, fileTimeNow(CLOCK_REALTIME));
  }
}

} // namespace

int getattrRequest(const char* kernelPath, struct stat* out, fuse_file_info* fi) {
  return serveRequest("getattr", kernelPath, fi, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    const std::u16string item = itemPathFor(mount, request.path, request.handle);
    ItemView view;
    const int error = onItem(mount, item, request.handle, attributeAccess, 0,
                             [&](DOKAN_FILE_INFO& info) { return viewItem(mount, item, info, view); });
    if (error != 0) {
      // No item can be made under a name this long, so its absence is told as Linux tells it; one
      // made elsewhere under such a name is still found.
      return error == ENOENT && !newNameFits(kernelPath) ? -ENAMETOOLONG : -error;
    }
    *out = view.st;
    if (view.hidden || (request.handle == nullptr && mount.hiddenHandle(request.path) != nullptr)) {
      out->st_nlink = 0; // deleted while open: no name leads to it any more
    } else if (!S_ISDIR(view.st.st_mode)) {
      mount.linkedNames.seen(request.path, view.identity, view.st.st_nlink);
    }
    return 0;
  });
}

// A change of the item's POSIX metadata: `edit` (ItemView&, PosixMetadata& wanted -> 0 or an
// errno) turns what the item shows into what it is to show, then it is stored.
template <class Edit> int changeItemMetadata(Request& request, Edit&& edit) {
  MountState& mount = request.mount;
  const std::u16string& path = request.path;
  const std::u16string item = itemPathFor(mount, path, request.handle);
  return -onItem(mount, item, request.handle, metadataChangeAccess, 0, [&](DOKAN_FILE_INFO& info) {
    ItemView view;
    if (const int error = viewItem(mount, path, info, view); error != 0) {
      return error;
    }
    PosixMetadata wanted = metadataOfStat(view.st);
    return edit(info, view, wanted);
  });
}

int chmodRequest(const char* kernelPath, mode_t mode, fuse_file_info* fi) {
  return serveChange("chmod", kernelPath, fi, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    const std::u16string& path = request.path;
    return changeItemMetadata(request, [&](DOKAN_FILE_INFO& info, const ItemView& view, PosixMetadata& wanted) {
      wanted.permissions = mode & 07777;
      // Without security callbacks only the owner write bit has a counterpart.
      if (mount.operations->SetFileSecurity != nullptr || view.hidden) {
        if (const int error = changeMetadata(mount, path, info, view, wanted); error != 0 || view.hidden) {
          return error;
        }
      }
      // READONLY follows the owner write bit; a chmod that keeps it leaves the attributes alone.
      const bool readOnly = (view.attributes & FILE_ATTRIBUTE_READONLY) != 0;
      if (readOnly == ((mode & S_IWUSR) == 0)) {
        return 0;
      }
      if (mount.operations->SetFileAttributes == nullptr) {
        return ENOSYS;
      }
      const DWORD attributes = attributesForMode(view.attributes, mode);
      return errnoFromNtStatus(mount.operations->SetFileAttributes(path.c_str(), attributes, &info));
    });
  });
}

int chownRequest(const char* kernelPath, uid_t uid, gid_t gid, fuse_file_info* fi) {
  // Who may give an item away the kernel has checked (default_permissions); here it is only done.
  return serveChange("chown", kernelPath, fi, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    return changeItemMetadata(request, [&](DOKAN_FILE_INFO& info, const ItemView& view, PosixMetadata& wanted) {
      if (uid != static_cast<uid_t>(-1)) {
        wanted.uid = uid;
      }
      if (gid != static_cast<gid_t>(-1)) {
        wanted.gid = gid;
      }
      if (uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1)) {
        return 0; // nothing asked, nothing changed: not even the change time moves
      }
      const bool same = wanted.uid == view.st.st_uid && wanted.gid == view.st.st_gid;
      if (mount.operations->SetFileSecurity == nullptr && !view.hidden) {
        return same ? 0 : EPERM; // nowhere to keep another owner
      }
      // The owner it has, given again, is still a change of its status: stored again, it moves
      // the change time as a chown does.
      return changeMetadata(mount, request.path, info, view, wanted);
    });
  });
}

int utimensRequest(const char* kernelPath, const struct timespec times[2], fuse_file_info* fi) {
  return serveChange("utimens", kernelPath, fi, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    if (mount.operations->SetFileTime == nullptr) {
      return -ENOSYS;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    FILETIME converted[2]{};
    const FILETIME* given[2]{nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
      const timespec* time = times == nullptr ? &now : &times[i];
      if (time->tv_nsec == UTIME_OMIT) {
        continue;
      }
      converted[i] = fileTimeFromTimespec(time->tv_nsec == UTIME_NOW ? now : *time);
      given[i] = &converted[i];
    }
    const std::u16string& path = request.path;
    return -onItem(mount, path, request.handle, attributeAccess | FILE_WRITE_ATTRIBUTES, 0, [&](DOKAN_FILE_INFO& info) {
      const int error =
          errnoFromNtStatus(mount.operations->SetFileTime(path.c_str(), nullptr, given[0], given[1], &info));
      // An access time set is the item's from now on, even one before the reads remembered.
      if (error == 0 && given[0] != nullptr && mount.accessTimes.rule == AccessTimeRule::strict) {
        if (const auto index = fileIndex(mount, path, info)) {
          mount.fileOpens.forgetRead(*index);
        }
      }
      return error;
    });
  });
}

int readdirRequest(const char* kernelPath, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
                   fuse_readdir_flags) {
  return serveRequest("readdir", kernelPath, fi, Needs::handle, [&](Request& request) {
    const DOKAN_OPERATIONS& ops = *request.mount.operations;
    const std::u16string& path = request.path;
    Listing listing{buffer, filler};
    currentListing = &listing;
    NTSTATUS status = STATUS_NOT_IMPLEMENTED;
    if (ops.FindFiles != nullptr) {
      status = ops.FindFiles(path.c_str(), fillFindData, &request.handle->info);
    } else if (ops.FindFilesWithPattern != nullptr) {
      status = ops.FindFilesWithPattern(path.c_str(), u"*", fillFindData, &request.handle->info);
    }
    currentListing = nullptr;
    if (NT_SUCCESS(status) && !listing.full) {
      addMissingDotEntries(listing);
    }
    // The storage folder's own listing moved its access time as relatime would; strictatime
    // remembers every listing (the kernel asks for the folder's attributes again after it).
    const AccessTimeOptions& times = request.mount.accessTimes;
    if (NT_SUCCESS(status) && times.rule == AccessTimeRule::strict && times.folders) {
      rememberRead(request.mount, path, request.handle->info);
    }
    return -errnoFromNtStatus(status);
  });
}

int statfsRequest(const char* kernelPath, struct statvfs* out) {
  return serveRequest("statfs", kernelPath, nullptr, Needs::item, [&](Request& request) {
    MountState& mount = request.mount;
    const DOKAN_OPERATIONS& ops = *mount.operations;
    DOKAN_FILE_INFO info = newFileInfo(mount);
    ULONGLONG available = 0;
    ULONGLONG total = 0;
    ULONGLONG totalFree = 0;
    if (ops.GetDiskFreeSpace != nullptr) {
      const NTSTATUS status = ops.GetDiskFreeSpace(&available, &total, &totalFree, &info);
      if (!NT_SUCCESS(status)) {
        return -errnoFromNtStatus(status);
      }
    }
    DWORD maximumLength = 255;
    if (ops.GetVolumeInformation != nullptr) {
      WCHAR volumeName[MAX_PATH + 1]{};
      WCHAR fileSystemName[MAX_PATH + 1]{};
      DWORD serial = 0;
      DWORD length = 0;
      DWORD flags = 0;
      const NTSTATUS status = ops.GetVolumeInformation(volumeName, MAX_PATH + 1, &serial, &length, &flags,
                                                       fileSystemName, MAX_PATH + 1, &info);
      if (NT_SUCCESS(status) && length != 0) {
        maximumLength = length;
      }
    }
    statvfsFromVolume(available, total, totalFree, maximumLength, mount.blockSize, out);
    ULONGLONG files = 0;
    ULONGLONG freeFiles = 0;
    ULONGLONG availableFiles = 0;
    if (ops.GetFileCounts != nullptr && NT_SUCCESS(ops.GetFileCounts(&files, &freeFiles, &availableFiles, &info))) {
      out->f_files = static_cast<fsfilcnt_t>(files);
      out->f_ffree = static_cast<fsfilcnt_t>(freeFiles);
      out->f_favail = static_cast<fsfilcnt_t>(availableFiles);
    }
    return 0;
  });
}

} // namespace norvex::daemon
