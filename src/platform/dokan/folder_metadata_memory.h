// What the descriptors of recently used folders say, so that a burst of items made in one folder
// reads that folder's descriptor once rather than once per item (a new item takes its folder's
// group when the folder has the set-group-id bit: item_metadata.h).
//
// An entry lives at most `lifetime`, as the kernel keeps the folder's attributes; every change
// this mount makes to a folder's descriptor, and every rename or removal of a folder, forgets all
// entries at once, so a path never recalls what a folder moved away or removed had. At most
// `capacity` entries: the oldest goes when a new one comes.
//
// Thread-safe (one mutex, a leaf lock: held only to look up or change the table).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dokan/posix_descriptor.h"

namespace norvex::daemon {

class FolderMetadataMemory {
public:
  using Clock = std::chrono::steady_clock;

  FolderMetadataMemory(std::size_t capacity, Clock::duration lifetime) : capacity_(capacity), lifetime_(lifetime) {}

  std::optional<DescribedMetadata> recall(const std::u16string& folder, Clock::time_point now);
  void remember(const std::u16string& folder, const DescribedMetadata& metadata, Clock::time_point now);
  void forgetAll();

private:
  struct Entry {
    std::u16string folder;
    DescribedMetadata metadata;
    Clock::time_point read;
  };

  const std::size_t capacity_;
  const Clock::duration lifetime_;
  std::mutex mutex_; // guards entries_
  std::vector<Entry> entries_;
};

} // namespace norvex::daemon
