// NameStore: the name store as a volume uses it, translating paths rooted in the storage folder to
// storage paths and stored names back to plain ones. PathEncryptor is the real one; a volume can be
// built over any other (tests use a small fake).
//
// Threading: one caller at a time (the volume's single callback thread). Ownership: the volume
// owns its name store.
#pragma once

#include "names/storage_path.h"

#include <string>
#include <vector>

namespace norvex::daemon {

class NameStore {
public:
  virtual ~NameStore() = default;

  // The storage path of an item that may exist; never writes.
  virtual StoragePath find(const std::u16string& path) = 0;
  // The storage path of an item about to be made: a new last name is numbered and recorded.
  virtual StoragePath create(const std::u16string& path) = 0;
  // The plain form of a storage path; a component that cannot be decoded stays as it is.
  virtual std::u16string decode(const std::u16string& path) = 0;
  // The names a listing of the storage folder `folder` shows for its item `storedName` (none, one,
  // or one per name when the item's number has several); each leads back to the item.
  virtual std::vector<std::u16string> shownNames(const std::u16string& folder, const std::u16string& storedName) = 0;
  // Called once the volume is mounted: makes the store's index when the folder had none.
  virtual void initialise() = 0;
};

} // namespace norvex::daemon
