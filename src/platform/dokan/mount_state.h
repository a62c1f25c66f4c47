// The state of one mount while DokanMain serves it, and the record behind one kernel handle.
// Internal to the layer. DokanMain owns the MountState for the whole mount; the request code
// reaches it through the FUSE context.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dokan/cache_times.h"
#include "platform/dokan/dokan_file_info.h"
#include "platform/dokan/dokan_operations.h"
#include "platform/dokan/dokan_options.h"
#include "platform/dokan/file_open_memory.h"
#include "platform/dokan/folder_metadata_memory.h"
#include "platform/dokan/kernel_notices.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/linked_names.h"
#include "platform/dokan/mount_options.h"
#include "platform/dokan/posix_descriptor.h"

namespace norvex::daemon {

// One per kernel handle (fuse_file_info::fh), from open/opendir/create to release/releasedir.
// The layer writes `info` only before the handle is published, so concurrent requests on one
// handle may read it freely; callbacks may change its Context as the filesystem likes.
struct OpenHandle {
  DOKAN_FILE_INFO info{};
  // The volume path of the item: its path at open, moved along by every rename of the item or of
  // a folder above it. The kernel gives no path for requests on a handle (nullpath_ok), so the
  // callbacks get this one, as Windows gives them the current name of an open file. Guarded by
  // MountState::handlesMutex once the handle is published.
  std::u16string path;
  // The name libfuse gave the item when it was deleted while open (see hidden_items.h); empty
  // otherwise. Guarded by MountState::handlesMutex.
  std::u16string hiddenAs;
};

struct MountState {
  DOKAN_OPTIONS* options = nullptr;
  const DOKAN_OPERATIONS* operations = nullptr;
  uid_t uid = 0;
  gid_t gid = 0;
  bool allowOther = false; // other users may enter: items without metadata show private defaults
  unsigned long blockSize = 4096;
  std::atomic<bool> mountedCalled{false};
  // The descriptors of the folders items were made in lately (folder_metadata_memory.h); a tar
  // extraction works in a handful of folders at a time.
  FolderMetadataMemory folderMetadata{64, kernelCacheTime};
  // When reads move access times (the mount's relatime, strictatime, noatime, nodiratime).
  AccessTimeOptions accessTimes;
  // Files' cached pages and reads between opens (file_open_memory.h); as many files as the path
  // cache of a driver holds names.
  FileOpenMemory fileOpens{16384};

  // The names of files shown with several names, and who tells the kernel to forget what it keeps
  // of them after a change through another name (null where no kernel serves the mount).
  LinkedNames linkedNames;
  KernelNotices* notices = nullptr;

  // After a change of the file at `path` that its other names show (attributes, contents, link count).
  void changedThrough(const std::u16string& path) { tellKernel(linkedNames.othersOf(path)); }
  void tellKernel(const std::vector<std::u16string>& paths) {
    if (notices != nullptr) {
      notices->forget(paths);
    }
  }

  // Guards `handles` and `hiddenMetadata` only; a leaf lock: nothing is called while it is held.
  std::mutex handlesMutex;
  std::unordered_set<OpenHandle*> handles;
  // Owner, group, mode and type of each item deleted while open, by its hidden name: the stored
  // item (and its descriptor) went with the delete, so fstat, fchmod and fchown use this.
  std::unordered_map<std::u16string, PosixMetadata> hiddenMetadata;

  void addHandle(OpenHandle* handle) {
    std::lock_guard lock(handlesMutex);
    handles.insert(handle);
  }
  void removeHandle(OpenHandle* handle) {
    std::lock_guard lock(handlesMutex);
    handles.erase(handle);
  }

  // The volume path of the item `handle` is open on.
  std::u16string pathOf(const OpenHandle* handle) {
    std::lock_guard lock(handlesMutex);
    return handle->path;
  }
  // After the item at `from` moved to `to`: every handle on it, or on an item beneath it when it
  // is a folder, carries the new path, and so do the hidden names (and their metadata) of items
  // deleted while open beneath it.
  void moveHandles(const std::u16string& from, const std::u16string& to) {
    relocate([&](const std::u16string& path) { return movedPath(path, from, to); });
  }
  // After the items at `first` and `second` swapped names: as moveHandles, both ways at once.
  void exchangeHandles(const std::u16string& first, const std::u16string& second) {
    relocate([&](const std::u16string& path) {
      auto moved = movedPath(path, first, second);
      return moved ? moved : movedPath(path, second, first);
    });
  }
  // Gives every handle's path and hidden name, and every kept hidden metadata entry, the path
  // `newPath` says (nullopt: unchanged).
  template <typename NewPath> void relocate(const NewPath& newPath) {
    std::lock_guard lock(handlesMutex);
    for (OpenHandle* handle : handles) {
      if (auto moved = newPath(handle->path)) {
        handle->path = std::move(*moved);
      }
      if (auto moved = newPath(handle->hiddenAs)) {
        handle->hiddenAs = std::move(*moved);
      }
    }
    // Taken out first and put back after: an insertion may rehash under a running iteration.
    std::vector<decltype(hiddenMetadata)::node_type> movedEntries;
    for (auto kept = hiddenMetadata.begin(); kept != hiddenMetadata.end();) {
      auto moved = newPath(kept->first);
      if (!moved) {
        ++kept;
        continue;
      }
      movedEntries.push_back(hiddenMetadata.extract(kept++));
      movedEntries.back().key() = std::move(*moved);
    }
    for (auto& entry : movedEntries) {
      hiddenMetadata.insert(std::move(entry));
    }
  }
  // Names every handle on the item at `path` `hidden`; false when no handle is open there.
  bool hideHandles(const std::u16string& path, const std::u16string& hidden) {
    std::lock_guard lock(handlesMutex);
    bool any = false;
    for (OpenHandle* handle : handles) {
      if (handle->hiddenAs.empty() && handle->path == path) {
        handle->hiddenAs = hidden;
        any = true;
      }
    }
    return any;
  }
  // The hidden name of the item `handle` is open on; empty when it still has its own name.
  std::u16string hiddenNameOf(const OpenHandle* handle) {
    std::lock_guard lock(handlesMutex);
    return handle == nullptr ? std::u16string() : handle->hiddenAs;
  }
  void keepHiddenMetadata(const std::u16string& hidden, const PosixMetadata& metadata) {
    std::lock_guard lock(handlesMutex);
    hiddenMetadata[hidden] = metadata;
  }
  std::optional<PosixMetadata> hiddenMetadataOf(const std::u16string& hidden) {
    std::lock_guard lock(handlesMutex);
    const auto found = hiddenMetadata.find(hidden);
    return found == hiddenMetadata.end() ? std::nullopt : std::optional<PosixMetadata>(found->second);
  }
  void forgetHiddenMetadata(const std::u16string& hidden) {
    std::lock_guard lock(handlesMutex);
    hiddenMetadata.erase(hidden);
  }
  // A handle of the item hidden as `hidden`, or null. The handle stays valid while the caller
  // runs on the serving thread that would release it: the driver serves with one thread.
  OpenHandle* hiddenHandle(const std::u16string& hidden) {
    std::lock_guard lock(handlesMutex);
    for (OpenHandle* handle : handles) {
      if (handle->hiddenAs == hidden) {
        return handle;
      }
    }
    return nullptr;
  }
};

} // namespace norvex::daemon
