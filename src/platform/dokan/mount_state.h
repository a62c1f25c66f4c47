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

#include "platform/dokan/dokan_file_info.h"
#include "platform/dokan/dokan_operations.h"
#include "platform/dokan/dokan_options.h"
#include "platform/dokan/posix_descriptor.h"

namespace norvex::daemon {

// One per kernel handle (fuse_file_info::fh), from open/opendir/create to release/releasedir.
// The layer writes `info` only before the handle is published, so concurrent requests on one
// handle may read it freely; callbacks may change its Context as the filesystem likes.
struct OpenHandle {
  DOKAN_FILE_INFO info{};
  // The volume path at open; used when the kernel gives none (an item deleted while open).
  std::u16string openedPath;
  // The name libfuse gave the item when it was deleted while open (see hidden_items.h); empty
  // otherwise. Guarded by MountState::handlesMutex.
  std::u16string hiddenAs;
};

struct MountState {
  DOKAN_OPTIONS* options = nullptr;
  const DOKAN_OPERATIONS* operations = nullptr;
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned long blockSize = 4096;
  std::atomic<bool> mountedCalled{false};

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

  // Names every handle opened at `path` `hidden`; false when no handle is open there.
  bool hideHandles(const std::u16string& path, const std::u16string& hidden) {
    std::lock_guard lock(handlesMutex);
    bool any = false;
    for (OpenHandle* handle : handles) {
      if (handle->hiddenAs.empty() && handle->openedPath == path) {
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
