// MountSignals: what passes between a driver's owner and its volume: the mounted and unmounted
// notifications one way, the clean-exit flag and the used size the other.
//
// Threading: the callbacks are set before the driver runs and called on the volume's callback
// thread; the flag and the size are single atomic values, written by the control side and read
// anywhere. Owned by the driver, outliving everything it hands a reference to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace norvex::daemon {

class MountSignals {
public:
  using Callback = std::function<void()>;

  // The first is called once the volume is mounted, the second once it is unmounted.
  void setCallbacks(std::pair<Callback, Callback> callbacks);
  void mounted() const;
  void unmounted() const;

  // After "exit_clean": the storage folder goes with the mount.
  void setCleanExit(bool clean) { cleanExit_ = clean; }
  bool cleanExit() const { return cleanExit_; }
  // The storage folder's size as the controlling application counts it, for the free space.
  void setUsedSize(std::int64_t size) { usedSize_ = size; }
  std::int64_t usedSize() const { return usedSize_; }

private:
  Callback onMounted_;
  Callback onUnmounted_;
  std::atomic<bool> cleanExit_{false};
  std::atomic<std::int64_t> usedSize_{0};
};

} // namespace norvex::daemon
