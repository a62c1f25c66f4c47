/*
 * Implements the bounded least-recently-used cache as a list ordered by use plus a hash index of
 * list iterators. Both find and insert splice the entry they touch to the front, and insert evicts
 * from the back.
 */
#include "driver/path_cache.h"

namespace norvex::daemon {

PathCache::PathCache(std::size_t capacity) : capacity_(capacity) {}

const std::u16string* PathCache::find(std::u16string_view volumePath) {
  const auto found = index_.find(volumePath);
  if (found == index_.end()) {
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, found->second);
  return &found->second->second;
}

void PathCache::insert(const std::u16string& volumePath, const std::u16string& storagePath) {
  if (capacity_ == 0) {
    return;
  }
  if (const auto found = index_.find(volumePath); found != index_.end()) {
    found->second->second = storagePath;
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  // Evicts before adding, erasing the index key first while the list node it views still exists.
  if (entries_.size() == capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(volumePath, storagePath);
  index_.emplace(entries_.front().first, entries_.begin());
}

} // namespace norvex::daemon
