/*
 * Keeps folder descriptors in a vector scanned linearly by path, each stamped with the
 * steady-clock time it was read. recall drops an entry that has expired; remember refreshes an
 * existing path in place, or evicts the entry read longest ago once capacity is reached.
 */
#include "platform/dokan/folder_metadata_memory.h"

#include <algorithm>

namespace norvex::daemon {

std::optional<DescribedMetadata> FolderMetadataMemory::recall(const std::u16string& folder, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.folder == folder; });
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // A clock that went back, too, makes the entry unknown rather than young.
  if (now < found->read || now - found->read > lifetime_) {
    entries_.erase(found);
    return std::nullopt;
  }
  return found->metadata;
}

void FolderMetadataMemory::remember(const std::u16string& folder, const DescribedMetadata& metadata,
                                    Clock::time_point now) {
  // A capacity of zero turns the memory off; returning here also keeps min_element from running on
  // an empty vector.
  if (capacity_ == 0) {
    return;
  }
  std::lock_guard lock(mutex_);
  const auto same =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.folder == folder; });
  if (same != entries_.end()) {
    same->metadata = metadata;
    same->read = now;
    return;
  }
  if (entries_.size() >= capacity_) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.read < b.read; }));
  }
  entries_.push_back(Entry{folder, metadata, now});
}

void FolderMetadataMemory::forgetAll() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

} // namespace norvex::daemon
