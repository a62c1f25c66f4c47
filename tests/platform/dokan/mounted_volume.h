// Mounts a MemoryFs in a fresh temporary folder on a thread of its own for one test, with a
// watchdog: a test that runs too long fails, and the volume is taken down. The destructor
// always unmounts and removes the folder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "memory_fs.h"

namespace norvex::daemon::fixtures {

// Empty when /dev/fuse can be used, else the reason it cannot.
std::string fuseUnavailableReason();

class MountedVolume {
public:
  explicit MountedVolume(MemoryFs& fs, unsigned threads = 1, int watchdogSeconds = 60);
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  // Whether Mounted was called in time.
  bool ready() const { return ready_; }
  const std::string& mountPoint() const { return mountPoint_; }
  std::u16string mountPointWide() const;
  std::string path(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  // Waits for DokanMain to return; its result, or nullopt-like INT32_MIN on timeout.
  int waitForEnd(int seconds);
  bool ended() const { return ended_.load(); }

private:
  MemoryFs& fs_;
  std::string mountPoint_;
  std::u16string mountWide_;
  DOKAN_OPTIONS options_{};
  DOKAN_OPERATIONS operations_{};
  std::atomic<bool> ended_{false};
  std::atomic<int> result_{0};
  bool ready_ = false;
  std::thread main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread watchdog_;
};

// Runs a program with arguments (no shell); returns its exit status, -1 when it cannot run.
// Standard output goes to `output` when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace norvex::daemon::fixtures
