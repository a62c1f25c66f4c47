// Volume: the file-side state of a volume. Maps volume paths to storage paths (cached), stored
// names back to plain names, and reaches open files only through guards that refuse a missing file
// object.
//
// Ownership: owns the name store, the path cache, the shared IV table and the item seal; refers to the volume
// settings and the encryptor factory, which outlive it. Threading: the volume's single callback
// thread; takes no lock.
#pragma once

#include "crypto/backing_file.h"
#include "crypto/encrypted_file.h"
#include "crypto/encryptor_factory.h"
#include "crypto/item_seal.h"
#include "crypto/shared_iv_table.h"
#include "crypto/virtual_file.h"
#include "driver/path_cache.h"
#include "driver/volume_settings.h"
#include "names/name_store.h"
#include "names/storage_path.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvex::daemon {

class Volume {
public:
  // `names` must not be null.
  Volume(const VolumeSettings& settings, std::unique_ptr<NameStore> names, EncryptorFactory& factory);
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const VolumeSettings& settings() const { return settings_; }
  // What proves the stored attribute bits and descriptors of this volume's items.
  ItemSeal& seal() { return seal_; }

  // `storage` + path, with a backslash between them unless the path starts with one (or '/').
  std::u16string rootedPath(const std::u16string& path) const;
  // Once the volume is mounted: the name store makes its index when the folder had none.
  void mounted();

  // The storage path of a volume path for an item that may exist; never writes. A translation is
  // kept in the bounded path cache (a name's number never changes, so a stale entry stays right);
  // a miss is not kept, since the name may be made later.
  StoragePath findPath(const std::u16string& volumePath);
  // As `findPath` for an item about to be made (create, mkdir, rename target): a new last name is
  // numbered and its record stored.
  StoragePath createPath(const std::u16string& volumePath);
  // The names a listing of the storage folder `storageFolder` shows for its entry `storedName`.
  std::vector<std::u16string> shownNames(const std::u16string& storageFolder, const std::u16string& storedName);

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

private:
  StoragePath cached(const std::u16string& volumePath, bool creating);

  const VolumeSettings& settings_;
  EncryptorFactory& factory_;
  std::unique_ptr<NameStore> names_;
  PathCache pathCache_;
  // File objects refer to it; the Dokan layer closes every handle before the volume goes away.
  SharedIvTable sharedIvs_;
  ItemSeal seal_;
};

} // namespace norvex::daemon
