#include "names/path_encryptor.h"

#include "crypto/hex_to_bytes.h"
#include "names/byte_text.h"
#include "names/iv_list_file.h"
#include "names/key_refused.h"
#include "names/name_digest.h"
#include "names/name_list_scan.h"
#include "names/number_range.h"
#include "names/path_components.h"
#include "names/storage_item.h"
#include "names/stored_number.h"
#include "names/stored_number_walk.h"
#include "platform/logging/log.h"
#include "platform/process/exit_code_error.h"
#include "platform/text/text.h"
#include "platform/win32/windows.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace norvex::daemon {
namespace {

using storageItem::attributesOf;
using storageItem::childOf;
using storageItem::exists;

// A new name's record could not be appended; `error` is the Win32 error of the failed write.
struct NameNotRecorded : std::runtime_error {
  explicit NameNotRecorded(DWORD code) : std::runtime_error("the name's record was not appended"), error(code) {}
  DWORD error;
};

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecretBytes deriveNameKey(const NameStoreSettings& settings) {
  SecretBytes key = hexToBytes(toStoredUtf8Secret(settings.key), false);
  // Names are always AES-256-GCM; a 128-bit volume key fills the 256-bit name key twice.
  if (settings.method == EncryptionMethod::AES_CTR_128) {
    const std::size_t half = key.size();
    key.resize(half * 2);
    std::copy_n(key.begin(), half, key.begin() + static_cast<std::ptrdiff_t>(half));
  }
  if (key.size() != keyLength(EncryptionMethod::AES_GCM_256)) {
    throw std::runtime_error("PathEncryptor: incorrect key length");
  }
  return key;
}

NameChecksum checksumOf(const std::string& name) { return nameDigest(bytesOf(name)); }

// The fixed-size fields of a record, copied out of the list's bytes.
template <std::size_t N> std::array<std::uint8_t, N> arrayOf(std::span<const std::uint8_t, N> bytes) {
  std::array<std::uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The genuine records after the first damage at `from`, as they are in the file: the list's new
// tail once the damaged part is kept aside.
std::vector<std::uint8_t> recordsAfter(std::span<const std::uint8_t> bytes, const NameListScan& scan,
                                       std::size_t from) {
  std::vector<std::uint8_t> tail;
  for (std::size_t i = 0; i < scan.records.size(); ++i) {
    if (scan.offsets[i] > from) {
      const auto record = bytes.subspan(scan.offsets[i], nameRecord::recordSize(scan.records[i].encrypted.size()));
      tail.insert(tail.end(), record.begin(), record.end());
    }
  }
  return tail;
}

} // namespace

PathEncryptor::PathEncryptor(const NameStoreSettings& settings)
    : storage_(settings.storage), nameKey_(deriveNameKey(settings)), nameCipher_(nameKey_),
      ivListPath_(settings.storage + u"\\" + u".iv_list"), randomNumbers_(settings.randomNumbers),
      readOnly_(settings.readOnly) {
  // Two writers of one `.iv_list` would hand the same number to different names.
  switch (storageLock_.acquire(ivListFile::nativePath(storage_))) {
  case FolderLock::Result::Locked: break;
  case FolderLock::Result::Busy:
    throw ExitCodeError(exitStorageInUse, "PathEncryptor: the storage folder " + toStoredUtf8(storage_) +
                                              " is already in use by another daemon");
  case FolderLock::Result::Unavailable:
    LOG_WARNING << "Could not lock the storage folder " << storage_ << ": " << storageLock_.errorText();
    break;
  }
  ivListLoaded_ = loadNameEncryptionData();
}

StoragePath PathEncryptor::find(const std::u16string& path) { return translate(path, false); }

StoragePath PathEncryptor::create(const std::u16string& path) { return translate(path, true); }

StoragePath PathEncryptor::translate(std::u16string path, bool creating) {
  LOG_VERBOSE << (creating ? "create: " : "find: ") << path;
  const bool special = isSpecialPath(path);
  const bool hadRoot = stripStorageRoot(path, storage_);
  const std::vector<std::string> components = splitPath(toStoredUtf8(path));

  std::u16string joined;
  bool lasting = true;
  // The storage folder reached so far; existence checks only make sense for rooted paths.
  auto folder = [&] { return rootedPath(storage_, true, joined, !joined.empty()); };
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool last = i + 1 == components.size();
    const auto missing = last ? StoragePath::Outcome::NameUnknown : StoragePath::Outcome::FolderUnknown;
    if (hadRoot && i == 0 && isReservedRootName(component)) {
      return {StoragePath::Outcome::Reserved, {}};
    }
    std::string stored;
    if (isPassThroughComponent(component) || (last && special)) {
      stored = component;
    } else if (const std::u16string parent = folder();
               auto reached = resolve(hadRoot ? &parent : nullptr, component, &lasting)) {
      stored = std::move(*reached);
    } else if (!creating || !last) {
      return {missing, {}};
    } else {
      if (hadRoot) {
        const DWORD attributes = attributesOf(parent);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          return {StoragePath::Outcome::FolderUnknown, {}}; // no folder to make the item in
        }
      }
      try {
        stored = std::to_string(numberNewName(component, checksumOf(component), hadRoot ? &parent : nullptr));
      } catch (const NameNotRecorded& e) {
        return {StoragePath::Outcome::Refused, {}, e.error};
      } catch (const std::exception& e) {
        LOG_ERROR << "Could not number a new name: " << e.what();
        return {StoragePath::Outcome::Refused, {}};
      }
    }
    joined += fromStoredUtf8(stored);
    if (!last) {
      joined += u'\\';
    }
  }
  StoragePath outcome{StoragePath::Outcome::Translated, rootedPath(storage_, hadRoot, joined, !components.empty())};
  outcome.lasting = lasting;
  LOG_VERBOSE << "translated: " << outcome.path;
  return outcome;
}

std::u16string PathEncryptor::encode(const std::u16string& path) { return process(path, true); }

std::u16string PathEncryptor::decode(const std::u16string& path) { return process(path, false); }

std::u16string PathEncryptor::process(std::u16string path, bool encode) {
  LOG_VERBOSE << (encode ? "encode: " : "decode: ") << path;
  const bool special = isSpecialPath(path);
  const bool hadRoot = stripStorageRoot(path, storage_);
  const std::vector<std::string> components = splitPath(toStoredUtf8(path));

  std::u16string result;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool last = i + 1 == components.size();
    if (isPassThroughComponent(component) || (last && special)) {
      result += fromStoredUtf8(component);
    } else {
      try {
        result += fromStoredUtf8(encode ? encodeOne(component) : decodeOne(component));
      } catch (const std::exception& e) {
        LOG_INFO << "PathEncryptor::process problem with name: " << e.what();
        LOG_DEBUG << "PathEncryptor::process problem with name:" << component << " " << e.what();
        result += fromStoredUtf8(component);
      }
    }
    if (!last) {
      result += u'\\';
    }
  }

  std::u16string outcome = rootedPath(storage_, hadRoot, result, !components.empty());
  LOG_VERBOSE << (encode ? "encoded: " : "decoded: ") << outcome;
  return outcome;
}

std::vector<std::uint32_t> PathEncryptor::numbersOf(const std::string& name) const {
  const NameChecksum checksum = checksumOf(name);
  std::vector<std::uint32_t> numbers;
  if (const auto found = checksumToNumber_.find(checksum); found != checksumToNumber_.end()) {
    numbers.push_back(found->second);
    if (const auto more = moreNumbers_.find(checksum); more != moreNumbers_.end()) {
      numbers.insert(numbers.end(), more->second.begin(), more->second.end());
    }
  }
  return numbers;
}

std::vector<std::uint32_t> PathEncryptor::numberConflicts() const {
  std::vector<std::uint32_t> numbers;
  for (const auto& [number, names] : otherNames_) {
    numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::optional<std::uint32_t> PathEncryptor::numberOf(const std::string& name) const {
  const auto found = checksumToNumber_.find(checksumOf(name));
  if (found == checksumToNumber_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::string PathEncryptor::encodeOne(const std::string& name) {
  const NameChecksum checksum = checksumOf(name);
  if (const auto found = checksumToNumber_.find(checksum); found != checksumToNumber_.end()) {
    LOG_VERBOSE << "for name: " << name << " found number: " << found->second;
    return std::to_string(found->second);
  }
  return std::to_string(numberNewName(name, checksum, nullptr));
}

bool PathEncryptor::numberIsTaken(std::uint32_t number, const std::u16string* folder) const {
  return numberToEntry_.contains(number) || foreignNumbers_.contains(number) ||
         (folder != nullptr && exists(childOf(*folder, std::to_string(number))));
}

std::uint32_t PathEncryptor::numberNewName(const std::string& name, const NameChecksum& checksum,
                                           const std::u16string* folder) {
  // Everything that can fail comes before the tables change, so a failure leaves no half entry.
  NameIv iv;
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    throw std::runtime_error("PathEncryptor::encode RAND_bytes failed for " + name);
  }
  const Bytes encrypted = encryptName(bytesOf(name), iv);
  const std::uint32_t number = randomNumbers_ ? drawNumber(name, folder) : nextNumber(name, folder);
  LOG_VERBOSE << "new number: " << number << " checksum: " << byteText(checksum) << "path: " << name
              << " iv: " << byteText(iv) << " encrypted: " << byteText(encrypted);
  // The record goes first: a name the list does not hold would be lost at the next mount, with
  // the item made under it.
  if (!storeNameEncryptionData(number, checksum, iv, encrypted)) {
    throw NameNotRecorded(GetLastError());
  }
  lastNumber_ = std::max(lastNumber_, number);
  addNumberOfName(checksum, number);
  setEntry(number, iv, encrypted);
  return number;
}

std::uint32_t PathEncryptor::nextNumber(const std::string& name, const std::u16string* folder) const {
  // A number that already names a stored item (its record lost with a damaged or missing list)
  // would give that item the new name, or make the new item collide with it.
  std::uint32_t number = lastNumber_;
  std::uint32_t skipped = 0;
  do {
    if (number == std::numeric_limits<std::uint32_t>::max()) {
      // Wrapping round would hand out numbers that already name other files.
      throw std::runtime_error("PathEncryptor::encode no name number left for " + name);
    }
    ++number;
    ++skipped;
  } while (numberIsTaken(number, folder));
  if (skipped > 1) {
    LOG_WARNING << "Skipped " << skipped - 1 << " name numbers already used by stored items without a record";
  }
  return number;
}

std::uint32_t PathEncryptor::drawNumber(const std::string& name, const std::u16string* folder) const {
  // With a range of three billion numbers a draw that is taken is rare; many in a row mean the
  // random source or the tables are broken, and a number is refused rather than guessed.
  constexpr int attempts = 64;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::uint64_t bits = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits) != 1) {
      throw std::runtime_error("PathEncryptor::encode RAND_bytes failed for " + name);
    }
    const std::uint32_t number = nameNumbers::randomNumberFrom(bits);
    if (!numberIsTaken(number, folder)) {
      return number;
    }
  }
  throw std::runtime_error("PathEncryptor::encode no free name number found for " + name);
}

std::string PathEncryptor::decodeOne(const std::string& storedName) {
  const std::uint32_t number = parseStoredNumber(storedName);
  const auto found = numberToEntry_.find(number);
  if (found == numberToEntry_.end()) {
    if (storedName == std::to_string(number)) {
      foreignNumbers_.insert(number);
    }
    throw std::runtime_error("PathEncryptor::decode Failed to find: " + storedName);
  }
  const Entry& entry = found->second;
  const Bytes plain = decryptName(encryptedName(entry), entry.iv);
  LOG_VERBOSE << "for number: " << storedName << " found iv: " << byteText(entry.iv)
              << " encrypted: " << byteText(encryptedName(entry)) << " decrypted: " << byteText(plain);
  return std::string(plain.begin(), plain.end());
}

PathEncryptor::Bytes PathEncryptor::encryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const {
  return transformName(bytes, iv);
}

PathEncryptor::Bytes PathEncryptor::decryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const {
  return transformName(bytes, iv);
}

PathEncryptor::Bytes PathEncryptor::transformName(std::span<const std::uint8_t> bytes, const NameIv& iv) const {
  return nameCipher_.transform(bytes, iv);
}

PathEncryptor::Entry& PathEncryptor::setEntry(std::uint32_t number, const NameIv& iv,
                                              std::span<const std::uint8_t> encrypted) {
  // A replaced entry leaves its old bytes in the pool; replacements only come from duplicate
  // records in the list, which are rare.
  Entry& entry = numberToEntry_[number];
  entry.iv = iv;
  entry.length = static_cast<std::uint32_t>(encrypted.size());
  entry.offset = encryptedNames_.size();
  encryptedNames_.insert(encryptedNames_.end(), encrypted.begin(), encrypted.end());
  return entry;
}

std::span<const std::uint8_t> PathEncryptor::encryptedName(const Entry& entry) const {
  return {encryptedNames_.data() + entry.offset, entry.length};
}

bool PathEncryptor::isGenuine(const NameRecordView& record) const {
  const Bytes plain = decryptName(record.encrypted, arrayOf(record.iv));
  // A digest that fails throws: taking every record for damaged would set the list aside.
  const NameChecksum checksum = nameDigest(plain);
  return std::equal(checksum.begin(), checksum.end(), record.checksum.begin());
}

bool PathEncryptor::loadNameEncryptionData() {
  LOG_INFO << "PathEncryptor::loadNameEncryptionData started";
  ivListAppender_.release();
  const std::optional<Bytes> contents = ivListFile::read(ivListPath_);
  if (!contents) {
    LOG_INFO << "Could not open the IVs file in " << storage_ << " possibly no files in the encrypted safe";
    reserveNumbersOfStoredItems();
    mergeListCopies();
    return !readOnly_ && exists(ivListPath_); // made by the merge of a copy
  }
  const std::span<const std::uint8_t> bytes(*contents);
  const auto genuine = [this](const NameRecordView& record) { return isGenuine(record); };
  // Under a wrong key every record looks damaged: the mending below would set the whole list
  // aside and empty it. Nothing is written before the key is known to open the list.
  const auto randomBelow = [](std::size_t n) {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
      throw std::runtime_error("The random generator failed");
    }
    return static_cast<std::size_t>(value % n);
  };
  if (!keyOpensNameList(bytes, genuine, randomBelow)) {
    LOG_ERROR << keyRefusedMessage << ": " << storage_;
    throw KeyRefusedError();
  }
  const NameListScan scan = scanNameList(bytes, genuine);
  reserveTables(scan.records);
  for (const auto& record : scan.records) {
    LOG_VERBOSE << "Loaded number: " << record.number << " checksum: " << byteText(record.checksum)
                << " iv: " << byteText(record.iv) << " encrypted: " << byteText(record.encrypted);
    addRecord(record);
  }
  health_.records = scan.records.size();
  health_.damagedParts = scan.lost.size();
  if (!scan.lost.empty()) {
    for (const auto& range : scan.lost) {
      LOG_WARNING << "Damaged record in the IVs file " << ivListPath_ << ": bytes " << range.begin << " to "
                  << range.end << " hold no record that can be read";
    }
    const std::size_t from = scan.lost.front().begin;
    if (!readOnly_) {
      keepDamagedPartAside(bytes, from, recordsAfter(bytes, scan, from));
    }
    reserveNumbersOfStoredItems();
  }
  mergeListCopies();
  LOG_INFO << "PathEncryptor::loadNameEncryptionData finished";
  return true;
}

void PathEncryptor::reserveTables(const std::vector<NameRecordView>& records) {
  // Sizing the tables and the name pool first saves the rehashing and regrowing of a big list.
  const std::size_t nameBytes =
      std::transform_reduce(records.begin(), records.end(), std::size_t{0}, std::plus<>(),
                            [](const NameRecordView& record) { return record.encrypted.size(); });
  checksumToNumber_.reserve(checksumToNumber_.size() + records.size());
  numberToEntry_.reserve(numberToEntry_.size() + records.size());
  encryptedNames_.reserve(encryptedNames_.size() + nameBytes);
}

PathEncryptor::RecordFit PathEncryptor::addRecord(const NameRecordView& record) {
  const NameChecksum checksum = arrayOf(record.checksum);
  lastNumber_ = std::max(lastNumber_, record.number);
  const auto known = numberToEntry_.find(record.number);
  if (known != numberToEntry_.end() && nameHasNumber(checksum, record.number)) {
    return RecordFit::Known;
  }
  RecordFit fit = RecordFit::Added;
  if (known != numberToEntry_.end()) {
    // Two devices gave this number different names. The later record decodes the number, as
    // always; the earlier name keeps reaching it and is shown beside it, marked.
    const auto earlier = encryptedName(known->second);
    otherNames_[record.number].push_back({known->second.iv, Bytes(earlier.begin(), earlier.end())});
    fit = RecordFit::NumberConflict;
  }
  addNumberOfName(checksum, record.number);
  setEntry(record.number, arrayOf(record.iv), record.encrypted);
  return fit;
}

bool PathEncryptor::nameHasNumber(const NameChecksum& checksum, std::uint32_t number) const {
  const auto found = checksumToNumber_.find(checksum);
  if (found == checksumToNumber_.end()) {
    return false;
  }
  if (found->second == number) {
    return true;
  }
  const auto more = moreNumbers_.find(checksum);
  return more != moreNumbers_.end() &&
         std::find(more->second.begin(), more->second.end(), number) != more->second.end();
}

void PathEncryptor::addNumberOfName(const NameChecksum& checksum, std::uint32_t number) {
  const auto [found, inserted] = checksumToNumber_.try_emplace(checksum, number);
  if (inserted || found->second == number) {
    return;
  }
  // Two devices numbered the same new name apart. The later record's number is the name's own
  // (as a later record always was); the earlier one stays reachable and is shown marked.
  std::vector<std::uint32_t>& more = moreNumbers_[checksum];
  std::erase(more, number);
  more.insert(more.begin(), found->second);
  found->second = number;
}

void PathEncryptor::reserveNumbersOfStoredItems() {
  const StoredNumbers stored = walkStoredNumbers(storage_);
  std::size_t unrecorded = 0;
  for (const std::uint32_t number : stored.numbers) {
    if (!numberToEntry_.contains(number) && foreignNumbers_.insert(number).second) {
      ++unrecorded;
    }
  }
  if (unrecorded > 0) {
    LOG_WARNING << unrecorded << " stored items carry name numbers without a record in the IVs file; new names will "
                << "not be given those numbers";
  }
  if (!stored.complete) {
    LOG_WARNING << "The storage folder " << storage_ << " was only walked in part (" << stored.items
                << " items) for name numbers without a record";
  }
}

void PathEncryptor::keepDamagedPartAside(std::span<const std::uint8_t> bytes, std::size_t from,
                                         std::span<const std::uint8_t> recoveredTail) {
  // Nothing is cut before the damaged bytes are safe elsewhere: the sync would spread the loss.
  const std::optional<std::u16string> keptAt = ivListFile::keepAside(ivListPath_, bytes.subspan(from));
  if (!keptAt) {
    LOG_ERROR << "Could not keep the damaged part of the IVs file aside; the file is left as it is: " << ivListPath_;
    return;
  }
  LOG_WARNING << "The IVs file " << ivListPath_ << " from offset " << from << " on (" << bytes.size() - from
              << " bytes) is kept in " << *keptAt << "; the " << recoveredTail.size()
              << " bytes of records found after the damage are kept in the list";
  ivListAppender_.release();
  if (!ivListFile::replaceTail(ivListPath_, from, recoveredTail)) {
    LOG_ERROR << "Could not mend the IVs file: " << ivListPath_;
  }
}

void PathEncryptor::initialise() {
  if (ivListLoaded_ || readOnly_) {
    return;
  }
  ivListAppender_.release();
  if (ivListFile::create(ivListPath_)) {
    ivListLoaded_ = true;
    LOG_INFO << "Created a new IVs file: " << ivListPath_;
  } else {
    LOG_WARNING << "Failed to create IVs file: " << ivListPath_;
  }
}

bool PathEncryptor::storeNameEncryptionData(std::uint32_t number, const NameChecksum& checksum, const NameIv& iv,
                                            std::span<const std::uint8_t> encrypted) {
  LOG_VERBOSE << "PathEncryptor::storeNameEncryptionData nameNumber:" << number;
  if (readOnly_) {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  Bytes record;
  appendNameRecord(record, number, checksum, iv, encrypted);
  if (ivListAppender_.append(ivListPath_, record)) {
    LOG_VERBOSE << "Stored number: " << number << " checksum: " << byteText(checksum) << " iv: " << byteText(iv)
                << " encrypted: " << byteText(encrypted);
    return true;
  }
  const DWORD error = GetLastError();
  LOG_ERROR << "Could not append the record of a new name to the IVs file (error " << error
            << "); the name is refused: " << ivListPath_;
  SetLastError(error);
  return false;
}

} // namespace norvex::daemon
