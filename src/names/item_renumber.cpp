// Turning an item that a listing shows under a derived name into an ordinary item of that name.
#include "names/name_digest.h"
#include "names/path_encryptor.h"
#include "names/storage_item.h"
#include "names/storage_rename.h"
#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/windows.h"

#include <algorithm>

namespace norvex::daemon {

// Collects the keys of numberToEntry_ and sorts them ascending, so callers get a stable order.
std::vector<std::uint32_t> PathEncryptor::knownNumbers() const {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(numberToEntry_.size());
  for (const auto& [number, entry] : numberToEntry_) {
    numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Renames the item stored as storedName in folder to a decimal number for name. It uses the first
// number already recorded for name, or else assigns a new one from its digest. It returns false in
// read-only mode, when a numbered item exists, when numbering fails or when the rename fails.
bool PathEncryptor::renumberItem(const std::u16string& folder, const std::u16string& storedName,
                                 const std::string& name) {
  if (readOnly_) {
    return false;
  }
  const std::vector<std::uint32_t> numbers = numbersOf(name);
  if (hasNumberedItem(folder, numbers)) {
    LOG_WARNING << "Not renamed: " << name << " already has an item in " << folder;
    return false;
  }
  std::uint32_t number = 0;
  try {
    // Exceptions from numbering are logged and turned into false, so the caller sees a single
    // failure path.
    number = numbers.empty()
                 ? numberNewName(name, nameDigest({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
                                 &folder)
                 : numbers.front();
  } catch (const std::exception& e) {
    LOG_ERROR << "Could not number " << name << ": " << e.what();
    return false;
  }
  const std::u16string target = storageItem::childOf(folder, std::to_string(number));
  // Source and target are both built as children of folder, so the item stays in its folder and
  // only its name changes.
  if (!renameStorageItem(storageItem::childOf(folder, toStoredUtf8(storedName)), target)) {
    LOG_ERROR << "Could not rename " << storedName << " in " << folder << " to " << target << " (error "
              << GetLastError() << ")";
    return false;
  }
  return true;
}

} // namespace norvex::daemon
