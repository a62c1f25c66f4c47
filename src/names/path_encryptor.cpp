#include "names/path_encryptor.h"

#include "core/hex_to_bytes.h"
#include "crypto/aes_encryptor.h"
#include "names/byte_text.h"
#include "names/iv_list_file.h"
#include "names/path_components.h"
#include "names/stored_number.h"
#include "platform/log.h"
#include "platform/text.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace norvex::daemon {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecretBytes deriveNameKey(const Settings& settings) {
  SecretBytes key = hexToBytes(toUtf8Secret(settings.key), false);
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

} // namespace

std::size_t PathEncryptor::ChecksumHash::operator()(const NameChecksum& checksum) const noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = value << 8 | checksum[static_cast<std::size_t>(i)];
  }
  return static_cast<std::size_t>(value);
}

PathEncryptor::PathEncryptor(const Settings& settings)
    : settings_(settings), nameKey_(deriveNameKey(settings)), ivListPath_(settings.storage + u"\\" + u".iv_list"),
      ivListFile_(ivListFile::nativePath(ivListPath_)) {
  // Two writers of one `.iv_list` would hand the same number to different names.
  switch (storageLock_.acquire(ivListFile::nativePath(settings_.storage))) {
  case FolderLock::Result::Locked: break;
  case FolderLock::Result::Busy:
    throw std::runtime_error("PathEncryptor: the storage folder " + toUtf8(settings_.storage) +
                             " is already in use by another daemon");
  case FolderLock::Result::Unavailable:
    LOG_WARNING << "Could not lock the storage folder " << settings_.storage << ": " << storageLock_.errorText();
    break;
  }
  ivListLoaded_ = loadNameEncryptionData();
}

std::u16string PathEncryptor::encode(const std::u16string& path) { return process(path, true); }

std::u16string PathEncryptor::decode(const std::u16string& path) { return process(path, false); }

std::u16string PathEncryptor::process(std::u16string path, bool encode) {
  LOG_VERBOSE << (encode ? "encode: " : "decode: ") << path;
  const bool special = isSpecialPath(path);
  const bool hadRoot = stripStorageRoot(path, settings_.storage);
  const std::vector<std::string> components = splitPath(toUtf8(path));

  std::u16string result;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool last = i + 1 == components.size();
    if (isPassThroughComponent(component) || (last && special)) {
      result += fromUtf8(component);
    } else {
      try {
        result += fromUtf8(encode ? encodeOne(component) : decodeOne(component));
      } catch (const std::exception& e) {
        LOG_INFO << "PathEncryptor::process problem with name: " << e.what();
        LOG_DEBUG << "PathEncryptor::process problem with name:" << component << " " << e.what();
        result += fromUtf8(component);
      }
    }
    if (!last) {
      result += u'\\';
    }
  }

  std::u16string outcome = rootedPath(settings_.storage, hadRoot, result, !components.empty());
  LOG_VERBOSE << (encode ? "encoded: " : "decoded: ") << outcome;
  return outcome;
}

std::string PathEncryptor::encodeOne(const std::string& name) {
  const std::span<const std::uint8_t> plain = bytesOf(name);
  NameChecksum checksum;
  if (SHA256(plain.data(), plain.size(), checksum.data()) == nullptr) {
    throw std::runtime_error("PathEncryptor::encode SHA256 failed for " + name);
  }
  if (const auto found = checksumToNumber_.find(checksum); found != checksumToNumber_.end()) {
    LOG_VERBOSE << "for name: " << name << " found number: " << found->second;
    return std::to_string(found->second);
  }

  // Everything that can fail comes before the tables change, so a failure leaves no half entry.
  NameIv iv;
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    throw std::runtime_error("PathEncryptor::encode RAND_bytes failed for " + name);
  }
  if (lastNumber_ == std::numeric_limits<std::uint32_t>::max()) {
    // Wrapping round would hand out numbers that already name other files.
    throw std::runtime_error("PathEncryptor::encode no name number left for " + name);
  }
  const Bytes encrypted = encryptName(plain, iv);

  const std::uint32_t number = ++lastNumber_;
  checksumToNumber_[checksum] = number;
  LOG_VERBOSE << "new number: " << number << " checksum: " << byteText(checksum) << "path: " << name
              << " iv: " << byteText(iv) << " encrypted: " << byteText(encrypted);
  setEntry(number, iv, encrypted);
  storeNameEncryptionData(number, checksum, iv, encrypted);
  return std::to_string(number);
}

std::string PathEncryptor::decodeOne(const std::string& storedName) {
  const std::uint32_t number = parseStoredNumber(storedName);
  const auto found = numberToEntry_.find(number);
  if (found == numberToEntry_.end()) {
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
  // The engine may write a final block's worth beyond the input.
  Bytes out(bytes.size() + 16);
  GCMEncryptor engine(nameKey_, AESEncryptor::Bytes(iv.begin(), iv.end()));
  if (!engine.encrypt(out.data(), bytes.data(), bytes.size(), 0)) {
    throw std::runtime_error("PathEncryptor: name cipher failed");
  }
  out.resize(bytes.size());
  return out;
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

bool PathEncryptor::loadNameEncryptionData() {
  LOG_INFO << "PathEncryptor::loadNameEncryptionData started";
  const std::optional<Bytes> contents = ivListFile::read(ivListFile_);
  if (!contents) {
    LOG_INFO << "Could not open the IVs file in " << settings_.storage << " possibly no files in the encrypted safe";
    return false;
  }
  const std::span<const std::uint8_t> bytes(*contents);
  // Sizing the tables and the name pool first saves the rehashing and regrowing of a big list.
  std::size_t records = 0;
  std::size_t nameBytes = 0;
  for (std::size_t at = 0;;) {
    const std::optional<NameRecordView> record = readNameRecord(bytes, at);
    if (!record) {
      break;
    }
    ++records;
    nameBytes += record->encrypted.size();
    at += nameRecord::recordSize(record->encrypted.size());
  }
  checksumToNumber_.reserve(checksumToNumber_.size() + records);
  numberToEntry_.reserve(numberToEntry_.size() + records);
  encryptedNames_.reserve(encryptedNames_.size() + nameBytes);

  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::optional<NameRecordView> record = readNameRecord(bytes, offset);
    if (!record) {
      break;
    }
    LOG_VERBOSE << "Loaded number: " << record->number << " checksum: " << byteText(record->checksum)
                << " iv: " << byteText(record->iv) << " encrypted: " << byteText(record->encrypted);
    NameChecksum checksum;
    std::copy(record->checksum.begin(), record->checksum.end(), checksum.begin());
    checksumToNumber_[checksum] = record->number;
    NameIv iv;
    std::copy(record->iv.begin(), record->iv.end(), iv.begin());
    setEntry(record->number, iv, record->encrypted);
    lastNumber_ = std::max(lastNumber_, record->number);
    offset += nameRecord::recordSize(record->encrypted.size());
  }
  if (offset < bytes.size()) {
    // Left in place, the damaged tail would swallow every record appended after it.
    LOG_WARNING << "Damaged record in the IVs file " << ivListPath_ << " at offset " << offset << ": the last "
                << bytes.size() - offset << " bytes are cut off";
    if (!ivListFile::cut(ivListFile_, offset)) {
      LOG_ERROR << "Could not cut the damaged tail off the IVs file: " << ivListPath_;
    }
  }
  LOG_INFO << "PathEncryptor::loadNameEncryptionData finished";
  return true;
}

void PathEncryptor::initialise() {
  if (ivListLoaded_) {
    return;
  }
  if (ivListFile::create(ivListFile_)) {
    ivListLoaded_ = true;
    LOG_INFO << "Created a new IVs file: " << ivListPath_;
  } else {
    LOG_WARNING << "Failed to create IVs file: " << ivListPath_;
  }
}

void PathEncryptor::storeNameEncryptionData(std::uint32_t number, const NameChecksum& checksum, const NameIv& iv,
                                            std::span<const std::uint8_t> encrypted) {
  LOG_VERBOSE << "PathEncryptor::storeNameEncryptionData nameNumber:" << number;
  Bytes record;
  appendNameRecord(record, number, checksum, iv, encrypted);
  if (ivListFile::append(ivListFile_, record)) {
    LOG_VERBOSE << "Stored number: " << number << " checksum: " << byteText(checksum) << " iv: " << byteText(iv)
                << " encrypted: " << byteText(encrypted);
  } else {
    LOG_ERROR << "Could not open IVs file for writing: " << ivListPath_;
  }
}

} // namespace norvex::daemon
