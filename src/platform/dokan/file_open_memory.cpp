/*
 * Keeps two small tables keyed by file index under one mutex: the write time and size seen at each
 * open, compared at the next open to tell whether cached pages still hold, and under strictatime
 * the latest read time, which accessTime lays over the stored access time until storage catches
 * up. A table is emptied whole when a new index would take it past capacity.
 */
#include "platform/dokan/file_open_memory.h"

namespace norvex::daemon {
bool earlierTime(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec fileTimeNow(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Rounds down to whole 100 ns steps, e.g. 123456789 ns becomes 123456700 ns, so the time
  // survives a trip through FILETIME unchanged.
  now.tv_nsec -= now.tv_nsec % 100;
  return now;
}

bool FileOpenMemory::pagesHold(std::uint64_t index, const timespec& written, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  const auto known = shapes_.find(index);
  const bool holds = known != shapes_.end() && known->second.size == size &&
                     known->second.written.tv_sec == written.tv_sec && known->second.written.tv_nsec == written.tv_nsec;
  if (known == shapes_.end() && shapes_.size() >= capacity_) {
    shapes_.clear();
  }
  shapes_[index] = Shape{written, size};
  return holds;
}

void FileOpenMemory::rememberRead(std::uint64_t index, const timespec& when) {
  std::lock_guard lock(mutex_);
  if (reads_.find(index) == reads_.end() && reads_.size() >= capacity_) {
    reads_.clear();
  }
  timespec& read = reads_[index];
  // A new entry starts zeroed, earlier than any real read, so the first call stores `when`; an
  // older `when` never moves a remembered read back.
  if (earlierTime(read, when)) {
    read = when;
  }
}

void FileOpenMemory::forgetRead(std::uint64_t index) {
  std::lock_guard lock(mutex_);
  reads_.erase(index);
}

timespec FileOpenMemory::accessTime(std::uint64_t index, const timespec& stored) {
  std::lock_guard lock(mutex_);
  const auto read = reads_.find(index);
  if (read == reads_.end()) {
    return stored;
  }
  if (!earlierTime(stored, read->second)) {
    reads_.erase(read);
    return stored;
  }
  return read->second;
}

} // namespace norvex::daemon
