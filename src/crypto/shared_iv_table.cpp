/*
 * Hands out one IV entry per storage file, held only through weak references, so an entry lives
 * exactly as long as its file objects, and separately remembers files whose new header awaits a
 * flush.
 */
#include "crypto/shared_iv_table.h"

#include <algorithm>

namespace norvex::daemon {

std::shared_ptr<SharedIvTable::Entry> SharedIvTable::attach(const FileIdentity& id) {
  std::weak_ptr<Entry>& slot = entries_[id];
  if (auto entry = slot.lock()) {
    return entry;
  }
  auto entry = std::make_shared<Entry>();
  slot = entry;
  // Sweeping only past a threshold set to twice the survivors keeps the cost amortised; e.g. 100
  // live entries after a sweep set the next one at 200.
  if (entries_.size() >= sweepAt_) {
    std::erase_if(entries_, [](const auto& item) { return item.second.expired(); });
    sweepAt_ = std::max<std::size_t>(64, 2 * entries_.size());
  }
  return entry;
}

bool SharedIvTable::holdPendingHeader(const FileIdentity& id) {
  // A file already listed is accepted even at the limit, as inserting it adds nothing.
  if (pendingHeaders_.size() >= pendingLimit && !pendingHeaders_.contains(id)) {
    return false;
  }
  pendingHeaders_.insert(id);
  return true;
}

std::size_t SharedIvTable::openFiles() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& item) { return !item.second.expired(); }));
}

} // namespace norvex::daemon
