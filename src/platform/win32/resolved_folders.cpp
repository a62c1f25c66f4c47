#include "platform/win32/resolved_folders.h"

#include "platform/win32/system_calls.h"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace norvex::daemon {

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) {
    systemCalls().close(fd_);
  }
}

std::shared_ptr<const OpenFolder> ResolvedFolders::recall(const ConfinedRoot* root, std::string_view relative,
                                                          Clock::time_point now) {
  std::shared_ptr<const OpenFolder> expired; // closed after the lock is released
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->root != root || it->relative != relative) {
      continue;
    }
    if (now - it->opened <= lifetime_ && now >= it->opened) {
      return it->folder;
    }
    expired = std::move(it->folder);
    entries_.erase(it);
    break;
  }
  return nullptr;
}

void ResolvedFolders::remember(const ConfinedRoot* root, std::string_view relative,
                               std::shared_ptr<const OpenFolder> folder, Clock::time_point now) {
  if (capacity_ == 0) {
    return;
  }
  std::shared_ptr<const OpenFolder> dropped; // closed after the lock is released
  std::lock_guard lock(mutex_);
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.root == root && entry.relative == relative; });
  if (same != entries_.end()) {
    dropped = std::exchange(same->folder, std::move(folder));
    same->opened = now;
    return;
  }
  if (entries_.size() >= capacity_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.opened < b.opened; });
    dropped = std::move(oldest->folder);
    entries_.erase(oldest);
  }
  entries_.push_back(Entry{root, std::string(relative), std::move(folder), now});
}

void ResolvedFolders::forgetAll() {
  std::vector<Entry> dropped; // closed after the lock is released
  std::lock_guard lock(mutex_);
  dropped.swap(entries_);
}

ResolvedFolders& resolvedFolders() {
  // A tar extraction works in a handful of folders at a time; a second is long enough to serve
  // the bursts of calls on one folder and short enough that another program's change shows soon.
  static ResolvedFolders folders(16, std::chrono::seconds(1));
  return folders;
}

void forgetResolvedFolders() { resolvedFolders().forgetAll(); }

} // namespace norvex::daemon
