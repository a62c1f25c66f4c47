// PathEncryptor: translates paths of the volume into paths of the storage folder and back. Every
// distinct plain name gets a number (its stored form, in decimal); the `.iv_list` at the storage
// root keeps, per number, the SHA-256 of the name, a random IV and the name under AES-256-GCM
// with the name key, and is only ever appended to.
//
// Ownership: refers to the settings, which must outlive it; owns the name key, the tables and the
// storage folder's lock. Threading: none of its own; one caller at a time (the driver's single
// callback thread). Two objects, in this process or another, cannot hold the same storage folder.
#pragma once

#include "core/settings.h"
#include "names/name_record.h"
#include "platform/folder_lock.h"
#include "platform/secret_memory.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace norvex::daemon {

class PathEncryptor {
public:
  using Bytes = std::vector<std::uint8_t>;

  // Derives the name key, locks the storage folder and loads the `.iv_list`. Throws
  // std::runtime_error "PathEncryptor: incorrect key length" (before anything is read), the key
  // text's own errors, and std::runtime_error when another holder has the storage folder.
  explicit PathEncryptor(const Settings& settings);
  PathEncryptor(const PathEncryptor&) = delete;
  PathEncryptor& operator=(const PathEncryptor&) = delete;

  // Whole paths. Components that cannot be translated pass through unchanged (logged).
  std::u16string encode(const std::u16string& path);
  std::u16string decode(const std::u16string& path);
  std::u16string process(std::u16string path, bool encode);

  // One component, as UTF-8. encodeOne allocates a number (and appends a record) for a new name
  // and throws std::runtime_error when no safe IV can be drawn; decodeOne throws
  // std::invalid_argument / std::out_of_range for a non-number and std::runtime_error for an
  // unknown number.
  std::string encodeOne(const std::string& name);
  std::string decodeOne(const std::string& storedName);

  // The GCM keystream applied to `bytes`: the same operation both ways. Throws std::runtime_error
  // when the cipher fails, so a failure never yields unencrypted bytes.
  Bytes encryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;
  Bytes decryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;

  // Reads the `.iv_list` into the tables; false when it cannot be opened. A damaged tail is cut off.
  bool loadNameEncryptionData();
  // Creates an empty `.iv_list` when none was loaded; called once the volume is mounted.
  void initialise();
  // Appends one record; on failure the tables keep the entry for this run only (logged).
  void storeNameEncryptionData(std::uint32_t number, const NameChecksum& checksum, const NameIv& iv,
                               std::span<const std::uint8_t> encrypted);

  std::uint32_t lastNumber() const { return lastNumber_; }
  bool ivListLoaded() const { return ivListLoaded_; }
  std::size_t checksumCount() const { return checksumToNumber_.size(); }
  std::size_t numberCount() const { return numberToEntry_.size(); }

private:
  // A SHA-256 value is already uniform: its first 8 bytes are the hash.
  struct ChecksumHash {
    std::size_t operator()(const NameChecksum& checksum) const noexcept;
  };
  // The encrypted name lives in `encryptedNames_`: one pool instead of one allocation per name
  // keeps a loaded name well under 200 bytes of memory.
  struct Entry {
    NameIv iv;
    std::uint32_t length;
    std::uint64_t offset;
  };

  Bytes transformName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;
  Entry& setEntry(std::uint32_t number, const NameIv& iv, std::span<const std::uint8_t> encrypted);
  std::span<const std::uint8_t> encryptedName(const Entry& entry) const;

  std::uint32_t lastNumber_ = 0;
  std::unordered_map<NameChecksum, std::uint32_t, ChecksumHash> checksumToNumber_;
  std::unordered_map<std::uint32_t, Entry> numberToEntry_;
  Bytes encryptedNames_;
  const Settings& settings_;
  SecretBytes nameKey_;       // wiped when freed
  std::u16string ivListPath_; // as the volume's paths are written: root, backslash, ".iv_list"
  std::filesystem::path ivListFile_;
  FolderLock storageLock_;
  bool ivListLoaded_ = false;
};

} // namespace norvex::daemon
