// How stored items are shown and found again when a synced storage folder holds more than one
// device made alone: conflict copies, names with several numbers, numbers with several names,
// numbers with none and items not made by numbering. One rule for both directions: every name a
// listing shows reaches the item it was shown for.
#include "names/conflict_copy_name.h"
#include "names/path_components.h"
#include "names/path_encryptor.h"
#include "names/shown_name.h"
#include "names/storage_item.h"
#include "names/stored_number_walk.h"
#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/windows.h"

#include <algorithm>

namespace norvex::daemon {
namespace {

using storageItem::childOf;
using storageItem::exists;

bool exactNumber(const std::string& name, std::uint32_t& number) {
  return exactStoredNumber(fromStoredUtf8(name), number);
}

// A stored name that the listing shows under a derived name: a number, or a copy of one.
bool isNumberedForm(const std::string& name) {
  std::uint32_t number = 0;
  if (exactNumber(name, number)) {
    return true;
  }
  const auto copy = parseConflictCopyName(name);
  return copy && exactNumber(copy->original, number);
}

} // namespace

bool PathEncryptor::hasNumberedItem(const std::u16string& folder, const std::vector<std::uint32_t>& numbers) const {
  return std::any_of(numbers.begin(), numbers.end(),
                     [&](std::uint32_t number) { return exists(childOf(folder, std::to_string(number))); });
}

std::optional<std::string> PathEncryptor::resolve(const std::u16string* folder, const std::string& component,
                                                  bool* lasting) {
  const std::vector<std::uint32_t> numbers = numbersOf(component);
  const bool shownForm = mayBeShownName(component);
  const bool legacyPlain = component.find('*') != std::string::npos;
  // The common case costs no look at the storage folder.
  if (numbers.size() == 1 && !shownForm && !legacyPlain) {
    return std::to_string(numbers.front());
  }
  if (lasting != nullptr && (folder != nullptr || numbers.size() > 1)) {
    *lasting = false;
  }
  if (folder != nullptr) {
    for (const std::uint32_t number : numbers) {
      if (exists(childOf(*folder, std::to_string(number)))) {
        return std::to_string(number);
      }
    }
    if (shownForm) {
      if (auto stored = findShown(*folder, component)) {
        return stored;
      }
    }
    if ((numbers.empty() || legacyPlain) && !isNumberedForm(component) && exists(childOf(*folder, component))) {
      return component;
    }
  }
  if (!numbers.empty()) {
    return std::to_string(numbers.front());
  }
  return std::nullopt;
}

std::optional<std::string> PathEncryptor::findShown(const std::u16string& folder, const std::string& shown) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  do {
    const std::string stored = toStoredUtf8(std::u16string(entry.cFileName));
    if (!isNumberedForm(stored)) {
      continue; // an item shown under its own name was looked for by that name already
    }
    const std::vector<std::string> names = namesOfEntry(folder, stored);
    if (std::find(names.begin(), names.end(), shown) != names.end()) {
      found = stored;
    }
  } while (!found && FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

std::vector<std::string> PathEncryptor::namesOfNumber(const std::u16string& folder, std::uint32_t number) {
  const auto entry = numberToEntry_.find(number);
  if (entry == numberToEntry_.end()) {
    foreignNumbers_.insert(number); // never handed to a new name
    return {unknownName(number)};
  }
  const Bytes plainBytes = decryptName(encryptedName(entry->second), entry->second.iv);
  std::string plain(plainBytes.begin(), plainBytes.end());
  if (const auto others = otherNames_.find(number); others != otherNames_.end()) {
    // Which device's item this is cannot be told from the names: each name is shown, marked.
    std::vector<std::string> names{withLabel(plain, numberConflictLabel(number))};
    for (const OtherName& other : others->second) {
      const Bytes bytes = decryptName(other.encrypted, other.iv);
      names.push_back(withLabel(std::string(bytes.begin(), bytes.end()), numberConflictLabel(number)));
    }
    return names;
  }
  if (!moreNumbers_.empty()) {
    // A name with several numbers is shown plain for the first of them with an item here (the
    // one a lookup reaches), and marked for the others.
    for (const std::uint32_t own : numbersOf(plain)) {
      if (own == number) {
        break;
      }
      if (exists(childOf(folder, std::to_string(own)))) {
        return {withLabel(plain, sameNameLabel(number))};
      }
    }
  }
  return {plain};
}

std::vector<std::string> PathEncryptor::namesOfEntry(const std::u16string& folder, const std::string& stored) {
  std::uint32_t number = 0;
  if (exactNumber(stored, number)) {
    return namesOfNumber(folder, number);
  }
  if (const auto copy = parseConflictCopyName(stored); copy && exactNumber(copy->original, number)) {
    std::vector<std::string> names = namesOfNumber(folder, number);
    for (std::string& name : names) {
      name = withLabel(name, conflictLabel(*copy));
    }
    return names;
  }
  return {stored};
}

std::vector<std::u16string> PathEncryptor::shownNames(const std::u16string& folder, const std::u16string& storedName) {
  const std::string stored = toStoredUtf8(storedName);
  if (isPassThroughComponent(stored) || isSpecialPath(folder + u"\\" + storedName)) {
    return {storedName};
  }
  std::vector<std::u16string> shown;
  for (const std::string& name : namesOfEntry(folder, stored)) {
    // A name that leads elsewhere (a derived name a real name's item beside it takes, a foreign
    // item's name that a numbered item takes) would open something else: left out.
    if (resolve(&folder, name) != stored) {
      LOG_WARNING << "Not listed: the stored item " << storedName << " in " << folder << " would be shown as " << name
                  << ", a name that leads to another item";
      continue;
    }
    try {
      shown.push_back(fromStoredUtf8(name));
    } catch (const std::exception& e) {
      LOG_INFO << "PathEncryptor::process problem with name: " << e.what();
    }
  }
  return shown;
}

} // namespace norvex::daemon
