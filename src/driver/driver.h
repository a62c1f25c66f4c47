// Driver: the lifecycle of a volume as the driver thread runs it. The file-side state (the storage
// folder, its name store and its open files) lives in a Volume (driver/volume.h), which drivers
// that serve files own.
//
// Threading: `exec` blocks on the driver thread; `stop` may come from any other thread (the
// control side, or the volume's callback thread); `finish` runs once `exec` has returned.
// `signals` is shared by all of them (see mount_signals.h).
#pragma once

#include "driver/mount_signals.h"

#include <cstdint>

namespace norvex::daemon {

class Driver {
public:
  Driver() = default;
  virtual ~Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Mounts and returns once the volume is unmounted: the daemon's exit code.
  virtual std::uint32_t exec() = 0;
  // Asks for the unmount; returns without waiting for it. What programs still hold open on the
  // volume stays served until they close it.
  virtual void stop() = 0;
  // After `stop`: ends the serving at once, also of what programs still hold open.
  virtual void stopNow() {}
  // Called once `exec` has returned, before the driver is destroyed.
  virtual void finish() {}

  MountSignals& signals() { return signals_; }

private:
  MountSignals signals_;
};

} // namespace norvex::daemon
