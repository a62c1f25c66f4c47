/*
 * Tags the stored metadata of every item in a storage folder, and tells without the key whether a
 * folder still needs this. Both jobs use the same walker, which goes depth-first with an explicit
 * stack and skips the root's reserved names. Adoption first confines the folder and builds the
 * name encryptor, so the lock and the key check come before any tag is written. It then seals the
 * root and each item below it.
 */
#include "driver/storage_adoption.h"

#include "crypto/encryptor_factory.h"
#include "crypto/item_seal.h"
#include "names/path_components.h"
#include "platform/logging/log.h"
#include "platform/win32/confinement.h"
#include "platform/win32/stored_values.h"
#include "platform/win32/windows.h"

#include <functional>
#include <vector>

namespace norvex::daemon {
namespace {

// Calls `visit` with every item below `storage` (the root's own bookkeeping left out), folders
// before what they hold, until it returns false.
void walkStorage(const std::u16string& storage, const std::function<bool(const std::u16string&)>& visit) {
  // Folders are popped from the back, so the walk goes depth-first without recursion; a folder
  // that FindFirstFileW cannot list is skipped with no error.
  std::vector<std::u16string> pending{storage};
  while (!pending.empty()) {
    const std::u16string folder = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
      continue;
    }
    bool going = true;
    do {
      const std::u16string name(entry.cFileName);
      // A continue inside do-while jumps to the loop condition, so a skipped name still advances
      // FindNextFileW, and going stays true.
      if (name == u"." || name == u".." || (folder == storage && isReservedRootName(name))) {
        continue;
      }
      const std::u16string path = folder + u"\\" + name;
      // The visitor sees a folder before the folder is pushed, so a folder always comes before its
      // contents; a false answer ends the walk once the find handle is closed.
      going = visit(path);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.push_back(path);
      }
    } while (going && FindNextFileW(find, &entry));
    FindClose(find);
    if (!going) {
      return;
    }
  }
}

} // namespace

Adoption adoptStorageFolder(const NameStoreSettings& settings) {
  const FolderConfinement confinement(settings.storage);
  const PathEncryptor names(settings); // the lock and the key check, before anything is written
  const auto factory = buildEncryptorFactory(settings.method, settings.key);
  ItemSeal seal(settings.storage, factory->itemTagKey());
  Adoption adoption;
  const auto adopt = [&](const std::u16string& path) {
    ++adoption.items;
    // A failed seal is only counted; the lambda always returns true, so the whole tree is walked.
    if (!seal.seal(path)) {
      ++adoption.failed;
    }
    return true;
  };
  // The root is sealed on its own because walkStorage visits only what lies below it.
  adopt(settings.storage);
  walkStorage(settings.storage, adopt);
  LOG_INFO << "Adopted " << adoption.items << " items of " << settings.storage << "; " << adoption.failed
           << " could not be tagged";
  return adoption;
}

bool storageNeedsAdoption(const std::u16string& storage, std::size_t limit) {
  const FolderConfinement confinement(storage);
  const auto root = readStoredValues(storage.c_str());
  // A root with no readable stored values, or one that already has a folder identity, answers
  // false without walking.
  if (!root || root->folderId) {
    return false;
  }
  bool untagged = false;
  std::size_t seen = 0;
  walkStorage(storage, [&](const std::u16string& path) {
    const auto values = readStoredValues(path.c_str());
    // Items whose stored values cannot be read do not count; only an item with readable values,
    // attributes or a descriptor, and no tag marks the folder.
    untagged = values && !values->tag && (values->attributes || values->descriptor);
    // The walk stops at the first such item or after `limit` visits: with 10000, the 10000th visit
    // makes seen 10000, which is not below the limit.
    return !untagged && ++seen < limit;
  });
  return untagged;
}

} // namespace norvex::daemon
