// What the layer remembers of files between their opens, by file index (the storage item's
// number): the write time and size the kernel's cached pages of a file hold, and under strictatime
// the reads whose access time the storage's own file system did not record (it moves a storage
// item's access time on a read only where relatime would). At most `capacity` files each: a full
// table is emptied, which costs one reread of pages and, for reads not yet recorded in storage,
// their access time falling back to the stored one.
//
// Thread-safe (one mutex, a leaf lock: held only to look up or change the tables).
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace norvex::daemon {

bool earlierTime(const timespec& a, const timespec& b);
// Now by `clock` (CLOCK_REALTIME, or CLOCK_REALTIME_COARSE: the step file systems stamp times
// with), cut to the 100 ns that file times keep.
timespec fileTimeNow(clockid_t clock);

class FileOpenMemory {
public:
  explicit FileOpenMemory(std::size_t capacity) : capacity_(capacity) {}

  // Whether pages cached at the file's last open still hold its contents: it was opened before and
  // its write time and size are unchanged. Remembers these for the next open.
  bool pagesHold(std::uint64_t index, const timespec& written, std::uint64_t size);

  // A read of the file at `when`.
  void rememberRead(std::uint64_t index, const timespec& when);
  // After the file's access time was set: its reads so far no longer count.
  void forgetRead(std::uint64_t index);
  // The access time to show: the later of `stored` and a remembered read. A read that the stored
  // time has caught up with is forgotten.
  timespec accessTime(std::uint64_t index, const timespec& stored);

private:
  struct Shape {
    timespec written;
    std::uint64_t size;
  };

  const std::size_t capacity_;
  std::mutex mutex_; // guards both tables
  std::unordered_map<std::uint64_t, Shape> shapes_;
  std::unordered_map<std::uint64_t, timespec> reads_;
};

} // namespace norvex::daemon
