// DokanDriver: mounts the storage folder at the mount point through the Dokan layer and serves
// the volume's requests with its DokanDriverImpl.
//
// Threading: `exec` runs on the driver thread and blocks while the volume is mounted; `stop` may
// run on any other thread (the control side, or the volume's callback thread when a stop arrives
// during the mount). The folders are removed by whichever of the two learns last that both the
// stop was asked for and the mount has ended, so nothing is ever deleted through a live mount.
#pragma once

#include "driver/dokan_driver_impl.h"
#include "driver/driver.h"
#include "platform/dokan/dokan.h"

#include <memory>
#include <mutex>

namespace norvex::daemon {

class DokanDriver : public Driver {
public:
  DokanDriver(const VolumeSettings& settings, const NameStoreSettings& names, EncryptorFactory& factory);
  ~DokanDriver() override;

  std::uint32_t exec() override;
  void stop() override;
  // `storage` + path, with a backslash between them unless the path starts with one (or '/').
  std::u16string rootedPath(const std::u16string& path) const override;

  // The options of this volume's mount, with this driver as the global context.
  DOKAN_OPTIONS mountOptions();

  std::unique_ptr<DokanDriverImpl> impl;

private:
  // Removes the (empty) mount directory and, after a clean exit, the storage folder; only once
  // the mount has ended.
  void removeFolders();
  // Records one of the two preconditions of the removal; true when both now hold.
  bool markStopRequested();
  bool markMountEnded();

  // Guards the two flags below only; taken by `stop` and by `exec` after the mount, never while
  // calling out.
  std::mutex endMutex;
  bool stopRequested = false;
  bool mountEnded = false;
};

} // namespace norvex::daemon
