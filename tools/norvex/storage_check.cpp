/*
 * Surveys a drive's storage folder against its name records and, with --repair, renames items that
 * carry a derived name. runCheck settles the places and the key and opens a PathEncryptor over the
 * folder. survey then fills a StorageSurvey from the store's health figures and from a recursive
 * walk of the folder made with Win32 calls, and printSurvey writes the counts. A repair opens the
 * store writable and renumbers each item the survey found renamable. It then closes that store and
 * surveys again read-only, so the last report shows the state after the change.
 */
#include "storage_check.h"

#include "drive_key.h"
#include "names/conflict_copy_name.h"
#include "names/key_refused.h"
#include "names/path_components.h"
#include "names/path_encryptor.h"
#include "names/shown_name.h"
#include "names/stored_number_walk.h"
#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/confinement.h"
#include "platform/win32/windows.h"
#include "user_folders.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
using daemon::PathEncryptor;

daemon::EncryptionMethod methodOf(const std::string& name) {
  // Any method name other than the 128-bit one, an empty name included, selects AES-CTR-256.
  return name == daemon::methodAesCtr128 ? daemon::EncryptionMethod::AES_CTR_128
                                         : daemon::EncryptionMethod::AES_CTR_256;
}

// The number a stored name carries, as a number or as a sync service's copy of one.
bool numberOfItem(const std::u16string& name, std::uint32_t& number, bool& conflictCopy) {
  // Reset first, so a name that carries no number leaves conflictCopy false.
  conflictCopy = false;
  if (daemon::exactStoredNumber(name, number)) {
    return true;
  }
  // A sync service's copy counts only when its original part is itself an exact stored number.
  const auto copy = daemon::parseConflictCopyName(daemon::toStoredUtf8(name));
  if (copy && daemon::exactStoredNumber(daemon::fromStoredUtf8(copy->original), number)) {
    conflictCopy = true;
    return true;
  }
  return false;
}

class Walk {
public:
  Walk(PathEncryptor& names, StorageSurvey& survey) : names_(names), survey_(survey) {}

  void folder(const std::u16string& storageFolder, const std::string& shownPath, bool root) {
    // Subfolders are walked only after FindClose, so just one search handle is open at a time.
    std::vector<std::pair<std::u16string, bool>> entries; // read whole first: nothing changes meanwhile
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((storageFolder + u"\\*").c_str(), &entry);
    // A folder that cannot be listed adds nothing to the survey.
    if (find == INVALID_HANDLE_VALUE) {
      return;
    }
    do {
      const std::u16string name(entry.cFileName);
      // Reserved names are skipped only at the top of the storage folder; deeper down they are
      // surveyed as items.
      if (name != u"." && name != u".." && !(root && daemon::isReservedRootName(name))) {
        entries.emplace_back(name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    for (const auto& [name, isFolder] : entries) {
      item(storageFolder, shownPath, name, isFolder);
    }
  }

  // Every number an item carries, collected so survey can count the numbers no item uses.
  std::set<std::uint32_t> used;

private:
  void item(const std::u16string& storageFolder, const std::string& shownPath, const std::u16string& name,
            bool isFolder) {
    ++survey_.items;
    std::uint32_t number = 0;
    bool conflictCopy = false;
    const bool numbered = numberOfItem(name, number, conflictCopy);
    if (numbered) {
      used.insert(number);
      // A number the records lack counts as unrecorded, yet it still goes into used.
      survey_.unrecordedItems += names_.knowsNumber(number) ? 0 : 1;
      survey_.conflictCopies += conflictCopy ? 1 : 0;
    } else {
      ++survey_.foreignItems;
    }
    const std::vector<std::u16string> shown = names_.shownNames(storageFolder, name);
    // An item without a shown name is counted and not descended into, even when it is a folder.
    if (shown.empty()) {
      ++survey_.unshownItems;
      return;
    }
    // Only the first shown name builds the path; an item with several shown names is never
    // renamable below.
    const std::string shownName = daemon::toStoredUtf8(shown.front());
    const std::string path = shownPath + "/" + shownName;
    // Unambiguous: one known name, under a derived name (a conflict copy, or a name's second
    // number), its number named by one record only.
    const bool secondNumber = shownName.find(" (" + daemon::sameNameLabel(number) + ")") != std::string::npos;
    const bool derived = shown.size() == 1 && numbered && (conflictCopy || secondNumber) &&
                         names_.knowsNumber(number) && !isNumberConflict(number);
    if (derived) {
      survey_.renamable.push_back({storageFolder, name, path, shownName});
    }
    if (isFolder) {
      folder(storageFolder + u"\\" + name, path, false);
    }
  }

  bool isNumberConflict(std::uint32_t number) const {
    // This reads numberConflicts, which survey fills before the walk starts.
    const auto& conflicts = survey_.numberConflicts;
    return std::find(conflicts.begin(), conflicts.end(), number) != conflicts.end();
  }

  PathEncryptor& names_;
  StorageSurvey& survey_;
};

StorageSurvey survey(PathEncryptor& names, const std::u16string& storage) {
  StorageSurvey result;
  const daemon::NameListHealth& health = names.health();
  result.records = health.records;
  // Damage in the list and in its copies is added into one count, as are the copies found and the
  // copies kept.
  result.damagedRecords = health.damagedParts + health.copyDamagedParts;
  result.listCopies = health.listCopies + health.copiesKept;
  result.copyRecordsMerged = health.copyRecordsMerged;
  // Must be set before the walk, because Walk::item consults it to refuse renaming a number that
  // has several names.
  result.numberConflicts = names.numberConflicts();
  result.severalNumbers = names.namesWithSeveralNumbers();
  const std::vector<std::uint32_t> known = names.knownNumbers();
  result.names = known.size();
  Walk walk(names, result);
  walk.folder(storage, "", true);
  for (const std::uint32_t number : known) {
    // A known number that no walked item carried counts as unused.
    result.unusedNumbers += walk.used.contains(number) ? 0 : 1;
  }
  return result;
}

std::unique_ptr<PathEncryptor> openNames(const daemon::NameStoreSettings& settings, const std::string& storage) {
  try {
    return std::make_unique<PathEncryptor>(settings);
  } catch (const daemon::KeyRefusedError&) {
    throw;
  } catch (const std::runtime_error& e) {
    // The store's "already in use" message is replaced by one that tells the user to unmount; any
    // other error passes on unchanged.
    if (std::string(e.what()).find("already in use") != std::string::npos) {
      throw std::runtime_error("The storage folder '" + storage +
                               "' is in use by a mounted drive; unmount it before checking it");
    }
    throw;
  }
}

std::string joined(const std::vector<std::uint32_t>& numbers) {
  std::string text;
  for (const std::uint32_t number : numbers) {
    // Numbers are joined with ", ": {3, 7} gives "3, 7".
    text += (text.empty() ? "" : ", ") + std::to_string(number);
  }
  return text;
}

} // namespace

void printSurvey(const StorageSurvey& s, std::ostream& out) {
  out << "Names: " << s.names << "\n"
      << "Records in .iv_list: " << s.records << "\n"
      << "Conflict copies of .iv_list: " << s.listCopies << " (records .iv_list lacks: " << s.copyRecordsMerged << ")\n"
      << "Records that fail their checksum: " << s.damagedRecords << "\n"
      << "Stored items: " << s.items << "\n"
      << "Conflict copies of items: " << s.conflictCopies << "\n"
      << "Numbers used by no item: " << s.unusedNumbers << "\n"
      << "Items whose number has no record: " << s.unrecordedItems << "\n"
      << "Items not named by a number: " << s.foreignItems << "\n"
      << "Names with several numbers: " << s.severalNumbers << "\n"
      << "Numbers with several names: " << s.numberConflicts.size()
      << (s.numberConflicts.empty() ? "" : " (" + joined(s.numberConflicts) + "; each name is shown, marked)") << "\n"
      << "Items the drive cannot show: " << s.unshownItems << "\n"
      << "Items --repair can make ordinary: " << s.renamable.size() << "\n";
}

int runCheck(const CheckOptions& options, std::ostream& out) {
  std::optional<DefaultPlaces> defaults;
  // Default places are looked up only when the storage folder or the key file is not given.
  if (options.storage.empty() || options.keyFile.empty()) {
    defaults = defaultPlaces();
  }
  std::string storage =
      options.storage.empty() ? defaults->storage : fs::absolute(options.storage).lexically_normal().string();
  // Trailing slashes are trimmed, but "/" alone is kept: "/data/" becomes "/data".
  while (storage.size() > 1 && storage.back() == '/') {
    storage.pop_back();
  }
  const std::string keyFile = options.keyFile.empty() ? defaults->keyFile : options.keyFile;
  if (!fs::is_directory(storage)) {
    throw std::runtime_error("The storage folder '" + storage + "' does not exist");
  }
  // Both places must already exist before the key is loaded.
  if (!fs::exists(keyFile)) {
    throw std::runtime_error("The key file '" + keyFile + "' does not exist");
  }
  const DriveKey key = loadOrCreateKey(keyFile, storage, "", [&] {
    // No confirmation is asked, since the passphrase opens an existing key.
    return obtainPassphrase(options.passphrase, "Passphrase for " + keyFile + ": ", false);
  });
  // The store's own warnings (a damaged list, a merge) go to the terminal; the report says the rest.
  daemon::log::init(daemon::log::Severity::warning);

  daemon::NameStoreSettings settings;
  settings.storage = daemon::fromStoredUtf8(storage);
  settings.method = methodOf(key.method);
  settings.key.assign(key.hex.begin(), key.hex.end());
  settings.randomNumbers = key.randomNameNumbers;
  // It lives until runCheck returns, so it spans every store opened below.
  const daemon::FolderConfinement confinement(settings.storage);

  out << "Storage folder: " << storage << "\n";
  if (!options.repair) {
    // Without --repair, the store is opened read-only and surveyed once.
    settings.readOnly = true;
    auto names = openNames(settings, storage);
    printSurvey(survey(*names, settings.storage), out);
    return 0;
  }
  {
    // The daemon's own load merges the copies of `.iv_list` and mends a damaged one.
    auto names = openNames(settings, storage);
    // The renamable items acted on come from this survey of the writable store.
    const StorageSurvey found = survey(*names, settings.storage);
    if (found.listCopies > 0) {
      out << "Merged " << found.copyRecordsMerged << " records from " << found.listCopies
          << " conflict copies of .iv_list (each copy kept as .iv_list.merged-<time>)\n";
    }
    std::size_t renamed = 0;
    for (const auto& item : found.renamable) {
      // A false result leaves the item unchanged; it is reported as left and not counted.
      if (names->renumberItem(item.folder, item.stored, item.shownName)) {
        out << "Made an ordinary item: " << item.shownPath << "\n";
        ++renamed;
      } else {
        out << "Left as it is: " << item.shownPath << "\n";
      }
    }
    out << "Renamed " << renamed << " of " << found.renamable.size() << " conflicted items\n";
  }
  // The block above has ended, so the writable store is gone before the read-only one opens for
  // the second report.
  out << "After the repair:\n";
  settings.readOnly = true;
  auto names = openNames(settings, storage);
  printSurvey(survey(*names, settings.storage), out);
  return 0;
}

} // namespace norvex::tool
