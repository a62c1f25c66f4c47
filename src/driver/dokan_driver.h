// DokanDriver: mounts the storage folder at the mount point through the Dokan layer and serves
// the volume's requests with its DokanDriverImpl.
//
// Ownership: owns the storage folder's confinement and the implementation (with the volume and
// its name store); refers to the volume settings and the encryptor factory, which outlive it.
// Threading: `exec` runs on the driver thread and blocks while the volume is mounted; `stop` may
// run on any other thread (the control side, or the volume's callback thread when a stop arrives
// during the mount). The folders are removed by whichever of the two learns last that both the
// stop was asked for and the mount has ended, so nothing is ever deleted through a live mount.
#pragma once

#include "crypto/encryptor_factory.h"
#include "driver/dokan_driver_impl.h"
#include "driver/driver.h"
#include "driver/volume_settings.h"
#include "names/path_encryptor.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/confinement.h"

#include <mutex>

namespace norvex::daemon {

class DokanDriver : public Driver {
public:
  // Confines the storage folder (see storageConfinement_), then builds the name store, which loads
  // the storage folder's `.iv_list` (and throws on a key of the wrong length, a storage folder that
  // cannot be opened or is held by another driver, or an `.iv_list` that is not a regular file).
  DokanDriver(const VolumeSettings& settings, const NameStoreSettings& names, EncryptorFactory& factory);
  ~DokanDriver() override;

  std::uint32_t exec() override;
  void stop() override;
  void stopNow() override;

  // The options of this volume's mount, with the implementation as the global context.
  DOKAN_OPTIONS mountOptions();

  DokanDriverImpl& impl() { return impl_; }
  Volume& volume() { return impl_.volume(); }

private:
  // Removes the (empty) mount directory and, after a clean exit, the storage folder; only once
  // the mount has ended.
  void removeFolders();
  // Records one of the two preconditions of the removal; true when both now hold.
  bool markStopRequested();
  bool markMountEnded();

  const VolumeSettings& settings_;
  // The storage folder is outside input: from here on every Win32 call beneath it resolves without
  // links and opens only files and folders. Declared before the implementation, so that the name
  // store is loaded under it, and destroyed after it.
  FolderConfinement storageConfinement_;
  DokanDriverImpl impl_;

  // Guards the two flags below only; taken by `stop` and by `exec` after the mount, never while
  // calling out.
  std::mutex endMutex_;
  bool stopRequested_ = false;
  bool mountEnded_ = false;
};

} // namespace norvex::daemon
