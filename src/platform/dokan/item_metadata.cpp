/*
 * Reads and writes an item's POSIX metadata through the security-descriptor callbacks and builds
 * what the kernel is shown of an item. viewItem combines file information, the strictatime read
 * time from fileOpens and either the descriptor or, for an item deleted while open, the metadata
 * kept on the mount, then hands them to the stat helpers. changeMetadata sends a change to that
 * kept metadata or to writeMetadata. newItemDescriptor derives a new item's owner, group and mode
 * from the requester and its folder.
 */
#include "platform/dokan/item_metadata.h"

#include <sys/sysmacros.h>

#include <algorithm>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/file_stat.h"
#include "platform/dokan/fuse_api.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/request_helpers.h"

namespace norvex::daemon {

namespace {

// nullopt when the descriptor could not be read; nothing when there is none to read.
std::optional<DescribedMetadata> tryReadDescribedMetadata(MountState& mount, const std::u16string& path,
                                                          DOKAN_FILE_INFO& info) {
  // Without a GetFileSecurity callback there is nothing to read, which counts as no descriptor
  // rather than a failure.
  if (mount.operations->GetFileSecurity == nullptr) {
    return DescribedMetadata{};
  }
  // Starts with 256 bytes and grows to the size the callback asks for, at most three tries, so a
  // descriptor whose size keeps changing ends as nullopt.
  std::vector<std::uint8_t> buffer(256);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ULONG needed = 0;
    const NTSTATUS status = mount.operations->GetFileSecurity(path.c_str(), &wanted, buffer.data(),
                                                              static_cast<ULONG>(buffer.size()), &needed, &info);
    if (NT_SUCCESS(status)) {
      // needed is capped at the buffer size, so the parser is never given more bytes than the
      // buffer holds.
      return metadataFromDescriptor(buffer.data(), std::min<std::size_t>(needed, buffer.size()));
    }
    // A descriptor larger than anything sane is not read at all.
    if ((status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) || needed <= buffer.size() ||
        needed > 65536) {
      return std::nullopt;
    }
    buffer.resize(needed);
  }
  return std::nullopt;
}

} // namespace

DescribedMetadata readDescribedMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info) {
  // A descriptor that cannot be read shows like an absent one: the defaults from the file
  // information stand.
  return tryReadDescribedMetadata(mount, path, info).value_or(DescribedMetadata{});
}

int writeMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, const PosixMetadata& metadata,
                  bool isDirectory) {
  if (mount.operations->SetFileSecurity == nullptr) {
    return ENOSYS;
  }
  std::vector<std::uint8_t> descriptor = descriptorFromMetadata(metadata, isDirectory);
  if (isDirectory) {
    mount.folderMetadata.forgetAll(); // before the write: a failed one may have stored part of it
  }
  SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  return errnoFromNtStatus(mount.operations->SetFileSecurity(path.c_str(), &parts, descriptor.data(),
                                                             static_cast<ULONG>(descriptor.size()), &info));
}

int viewItem(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, ItemView& view) {
  const DOKAN_OPERATIONS& ops = *mount.operations;
  if (ops.GetFileInformation == nullptr && ops.GetFileInformationEx == nullptr) {
    return ENOSYS;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  FILETIME changeTime{};
  // GetFileInformationEx is preferred because it also gives a change time; without it changeTime
  // stays zero and ctime follows the write time.
  const NTSTATUS status = ops.GetFileInformationEx != nullptr
                              ? ops.GetFileInformationEx(path.c_str(), &information, &changeTime, &info)
                              : ops.GetFileInformation(path.c_str(), &information, &info);
  if (!NT_SUCCESS(status)) {
    return errnoFromNtStatus(status);
  }
  // Either the Dokan flag or the directory attribute marks a folder.
  const bool isDirectory = info.IsDirectory != 0 || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  statFromFileInformation(information, changeTime, isDirectory, {mount.uid, mount.gid, mount.allowOther},
                          mount.blockSize, &view.st);
  // A read remembered under strictatime may be later than the stored access time and is shown
  // instead.
  if (mount.accessTimes.rule == AccessTimeRule::strict) {
    view.st.st_atim = mount.fileOpens.accessTime(fileIndexOf(information), view.st.st_atim);
  }
  view.attributes = information.dwFileAttributes;
  view.identity = {information.dwVolumeSerialNumber,
                   std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  DescribedMetadata described;
  // An item deleted while open has metadata kept on the mount under its hidden path; it takes the
  // place of any descriptor.
  if (const auto kept = mount.hiddenMetadataOf(path)) {
    view.hidden = true;
    described = {kept->uid, kept->gid, kept->permissions, kept->type, kept->deviceMajor, kept->deviceMinor};
    // The stored item went with the delete, and with it any attribute change: the kept bits decide.
    view.attributes = (kept->permissions & S_IWUSR) != 0 ? view.attributes & ~FILE_ATTRIBUTE_READONLY
                                                         : view.attributes | FILE_ATTRIBUTE_READONLY;
  } else {
    described = readDescribedMetadata(mount, path, info);
  }
  applyPosixMetadata(described, view.attributes, isDirectory, &view.st);
  return 0;
}

std::optional<PosixMetadata> shownMetadata(MountState& mount, const std::u16string& path) {
  ItemView view;
  const int error = withShortOpen(mount, path, attributeAccess, 0,
                                  [&](DOKAN_FILE_INFO& info) { return viewItem(mount, path, info, view); });
  return error == 0 ? std::optional<PosixMetadata>(metadataOfStat(view.st)) : std::nullopt;
}

int changeMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, const ItemView& view,
                   const PosixMetadata& wanted) {
  // Returns without calling any callback, so it works even where SetFileSecurity is missing.
  if (view.hidden) {
    mount.keepHiddenMetadata(path, wanted);
    return 0;
  }
  return writeMetadata(mount, path, info, wanted, S_ISDIR(view.st.st_mode));
}

std::vector<std::uint8_t> newItemDescriptor(MountState& mount, const std::u16string& path, mode_t mode,
                                            bool isDirectory, SpecialType type, dev_t device) {
  PosixMetadata metadata;
  metadata.permissions = mode & 07777;
  // The umask applies only to a request from the kernel, e.g. mode 0666 with umask 022 gives 0644.
  if (const fuse_context* context = requesterContext(); context != nullptr) {
    metadata.uid = context->uid;
    metadata.gid = context->gid;
    metadata.permissions &= ~static_cast<std::uint32_t>(context->umask);
  } else {
    // A direct session: the process itself asks, and gives the mode it wants exactly.
    metadata.uid = mount.uid;
    metadata.gid = mount.gid;
  }
  const std::size_t slash = path.find_last_of(u'\\');
  // The folder is everything before the last backslash, e.g. \a\b gives \a; an item directly under
  // the root (slash at 0) or a path with no backslash uses the root.
  const std::u16string folder = slash == 0 || slash == std::u16string::npos ? u"\\" : path.substr(0, slash);
  // Only a descriptor can give a folder the set-group-id bit, so that is all there is to read.
  const auto now = FolderMetadataMemory::Clock::now();
  DescribedMetadata parent;
  if (auto known = mount.folderMetadata.recall(folder, now)) {
    parent = *known;
  } else {
    // A failed open or read leaves parent empty and is not remembered, so the next new item there
    // tries again; the open's own result is ignored.
    withShortOpen(mount, folder, attributeAccess, FILE_DIRECTORY_FILE, [&](DOKAN_FILE_INFO& info) {
      if (auto read = tryReadDescribedMetadata(mount, folder, info)) {
        parent = *read;
        mount.folderMetadata.remember(folder, parent, now);
      }
      return 0;
    });
  }
  // Under a set-group-id folder the new item takes the folder's group, or the mount's when the
  // descriptor names none, and a new folder inherits the bit.
  if (parent.permissions && (*parent.permissions & S_ISGID) != 0) {
    metadata.gid = parent.gid.value_or(mount.gid);
    if (isDirectory) {
      metadata.permissions |= S_ISGID;
    }
  }
  metadata.type = type;
  metadata.deviceMajor = major(device);
  metadata.deviceMinor = minor(device);
  // An empty vector means no descriptor; descriptorOrNone turns it into a null pointer.
  if (showsAsDefault(metadata, isDirectory, {mount.uid, mount.gid, mount.allowOther})) {
    return {}; // nothing to store: the item shows this way without a descriptor
  }
  return descriptorFromMetadata(metadata, isDirectory);
}

PSECURITY_DESCRIPTOR descriptorOrNone(std::vector<std::uint8_t>& descriptor) {
  return descriptor.empty() ? nullptr : descriptor.data();
}

} // namespace norvex::daemon
