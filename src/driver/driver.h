// Driver: the volume as the driver thread runs it. Maps volume paths to storage paths (cached),
// stored names back to plain names, and reaches open files only through guards that refuse a
// missing file object.
//
// Ownership: refers to the volume settings and the encryptor factory, which outlive it; owns the path
// encryptor and the path cache. Threading: `exec` blocks on the driver thread; `stop` and the
// fields `cleanExit` and `usedSize` are used from the control side; everything else runs on the
// volume's single callback thread and takes no lock.
#pragma once

#include "crypto/backing_file.h"
#include "crypto/encrypted_file.h"
#include "crypto/encryptor_factory.h"
#include "crypto/shared_iv_table.h"
#include "crypto/virtual_file.h"
#include "driver/path_cache.h"
#include "names/path_encryptor.h"
#include "platform/win32/confinement.h"
#include "driver/volume_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace norvex::daemon {

class Driver {
public:
  using Callback = std::function<void()>;

  // Confines the storage folder (see storageConfinement), then builds the path encryptor, which
  // loads the storage folder's `.iv_list` (and throws on a key of the wrong length, a storage
  // folder that cannot be opened or is held by another driver, or an `.iv_list` that is not a
  // regular file).
  Driver(const VolumeSettings& settings, const NameStoreSettings& names, EncryptorFactory& factory);
  virtual ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Mounts and returns once the volume is unmounted: the daemon's exit code. Here: 4 at once.
  virtual std::uint32_t exec();
  // Asks for the unmount; returns without waiting for it.
  virtual void stop();
  // Called once `exec` has returned, before the driver is destroyed.
  virtual void finish();
  // The path unchanged here; a storage path in drivers that have a storage folder.
  virtual std::u16string rootedPath(const std::u16string& path) const;

  // The first is called once the volume is mounted, the second once it is unmounted, on the
  // volume's callback thread.
  void setCallbacks(std::pair<Callback, Callback> callbacks);
  // Creates the `.iv_list` when the folder had none, then reports the mount.
  void mounted();
  void unmounted();

  // The storage path of a volume path for an item that may exist; never writes. A translation is
  // kept in the bounded path cache (a name's number never changes, so a stale entry stays right);
  // a miss is not kept, since the name may be made later.
  StoragePath findPath(const std::u16string& volumePath);
  // As `findPath` for an item about to be made (create, mkdir, rename target): a new last name is
  // numbered and its record stored.
  StoragePath createPath(const std::u16string& volumePath);
  // The decoded form of a stored entry name, made absolute under the storage root first.
  std::u16string plainName(const std::u16string& storedName);

  // A file object over an open storage file; the backing file is owned by it from then on. An
  // open without data access builds its cipher only if it ever transfers (EngineStart).
  std::unique_ptr<VirtualFile> openFile(std::unique_ptr<BackingFile> backing, EngineStart start = EngineStart::AtOpen);
  std::uint64_t headerSize() const;

  // The only ways the operations reach a file object: a null one throws std::runtime_error.
  std::uint64_t readGuard(VirtualFile* file, void* buffer, std::uint64_t length, std::uint64_t offset);
  std::uint64_t writeGuard(VirtualFile* file, const void* buffer, std::uint64_t length, std::uint64_t offset);
  BOOL flushGuard(VirtualFile* file);
  std::uint64_t sizeGuard(VirtualFile* file);
  void releaseGuard(std::unique_ptr<VirtualFile>& file);

  const VolumeSettings& settings;
  EncryptorFactory& factory;
  Callback onMounted;
  Callback onUnmounted;
  // Written by the control side, read by the volume's callbacks: each is a single whole value.
  std::atomic<bool> cleanExit{false};
  std::atomic<std::int64_t> usedSize{0};

private:
  StoragePath cached(const std::u16string& volumePath, bool creating);

  PathCache pathCache;
  // The storage folder is outside input: from here on every Win32 call beneath it resolves without
  // links and opens only files and folders. Declared before the path encryptor, so that the name
  // store is loaded under it, and destroyed after it.
  FolderConfinement storageConfinement;
  PathEncryptor pathEncryptor;
  // File objects refer to it; the Dokan layer closes every handle before the driver goes away.
  SharedIvTable sharedIvs;
};

} // namespace norvex::daemon
