// The POSIX metadata of items through the security callbacks: read for getattr, written for
// chmod and chown, built for a new item from the caller. Serving threads; internal to the layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dokan/file_stat.h"
#include "platform/dokan/mount_state.h"
#include "platform/dokan/posix_descriptor.h"

namespace norvex::daemon {

// What an open for looking at an item asks for.
inline constexpr ACCESS_MASK attributeAccess = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// The item as the kernel is to see it: its file information with what its descriptor (or, for an
// item deleted while open, the metadata kept for it) says put over the defaults.
struct ItemView {
  struct stat st {};
  DWORD attributes = 0;             // as GetFileInformation gave them (READONLY as the kept bits say, if hidden)
  bool hidden = false;              // deleted while open: the metadata is kept in MountState
  LinkedNames::Identity identity{}; // the storage file: volume serial number and file index
};
// 0 or an errno; `info` is an open of `path`.
int viewItem(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, ItemView& view);

// The metadata shown for `path` through a short open of its own; nullopt when it cannot be seen.
std::optional<PosixMetadata> shownMetadata(MountState& mount, const std::u16string& path);

// Stores `wanted` as the metadata of the item `view` shows (in memory for a hidden one).
int changeMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, const ItemView& view,
                   const PosixMetadata& wanted);

// What the item's descriptor says; nothing when the filesystem has no GetFileSecurity or does
// not give one (the item then shows its defaults).
DescribedMetadata readDescribedMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info);

// Replaces the item's owner, group and DACL with the form of `metadata`: 0 or an errno (ENOSYS
// when the filesystem has no SetFileSecurity).
int writeMetadata(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info, const PosixMetadata& metadata,
                  bool isDirectory);

// The descriptor of a new item at `path`: owned by the requesting process's user and group,
// `mode` (permission bits only) without the bits of its umask. In a folder with the set-group-id
// bit the item takes the folder's group, and a new folder the bit as well. Empty when the item
// would show exactly as one without a descriptor (showsAsDefault): none is stored then, which
// saves a write per new item and keeps the extended attribute from taking a block of its own.
std::vector<std::uint8_t> newItemDescriptor(MountState& mount, const std::u16string& path, mode_t mode,
                                            bool isDirectory, SpecialType type = SpecialType::None, dev_t device = 0);

// The descriptor to create an item with: null for an empty one (none to store).
PSECURITY_DESCRIPTOR descriptorOrNone(std::vector<std::uint8_t>& descriptor);

} // namespace norvex::daemon
