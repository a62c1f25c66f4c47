// Adopting a storage folder whose items' metadata was stored before it was authenticated: every
// item's stored attribute bits and descriptor are tagged as they are now (ItemSeal::seal, the one
// way tags are made), so whatever the folder holds at that moment is trusted from then on. Run
// once, right after upgrading and before the folder syncs again; never by reading a drive.
// Threading: the caller's; no mount of the folder may run meanwhile (its lock is held).
#pragma once

#include "names/path_encryptor.h"

#include <cstddef>
#include <string>

namespace norvex::daemon {

struct Adoption {
  std::size_t items = 0;  // items looked at, the root among them
  std::size_t failed = 0; // items whose tag could not be stored (logged)
};

// Confines the storage folder, takes its lock and checks the key as a mount does (the errors of
// PathEncryptor's constructor: KeyRefusedError for a wrong key, std::runtime_error while a daemon
// holds the folder), then tags every item.
Adoption adoptStorageFolder(const NameStoreSettings& settings);

// Without the key, whether the folder looks made before tags: no folder identity at its root and,
// among the first `limit` items, one that keeps attribute bits or a descriptor but no tag.
bool storageNeedsAdoption(const std::u16string& storage, std::size_t limit = 10000);

} // namespace norvex::daemon
