// PathEncryptor: translates paths of the volume into paths of the storage folder and back. Every
// distinct plain name gets a number (its stored form, in decimal) when an item of that name is
// first made; the `.iv_list` at the storage root keeps, per number, the SHA-256 of the name, a
// random IV and the name under AES-256-GCM with the name key, and is only ever appended to (a
// damaged part is kept aside in a file of its own before the list is mended).
//
// Ownership: owns the name key, the tables and the storage folder's lock; keeps nothing of its
// settings but the storage folder's path. Threading: none of its own; one caller at a time (the driver's single
// callback thread). Two objects, in this process or another, cannot hold the same storage folder.
#pragma once

#include "crypto/encryption_method.h"
#include "names/checksum_hash.h"
#include "names/iv_list_file.h"
#include "names/name_cipher.h"
#include "names/name_record.h"
#include "names/name_store.h"
#include "names/storage_path.h"
#include "platform/files/folder_lock.h"
#include "platform/secrets/secret_memory.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace norvex::daemon {

// What the name store is built from. The key text is read once, by the constructor, to derive the
// name key.
struct NameStoreSettings {
  std::u16string storage; // the storage folder, as the volume's paths are written
  // The volume's content method: names are always AES-256-GCM, and a 128-bit content key fills
  // the name key twice.
  EncryptionMethod method = EncryptionMethod::None;
  SecretU16String key; // hexadecimal text; a secret: never logged, wiped when freed
};

class PathEncryptor final : public NameStore {
public:
  using Bytes = std::vector<std::uint8_t>;

  // Derives the name key, locks the storage folder and loads the `.iv_list`. Throws
  // std::runtime_error "PathEncryptor: incorrect key length" (before anything is read), the key
  // text's own errors, std::runtime_error when another holder has the storage folder, and
  // KeyRefusedError (key_refused.h) when the list holds records and the key opens none of a sample
  // (before anything is written).
  explicit PathEncryptor(const NameStoreSettings& settings);
  PathEncryptor(const PathEncryptor&) = delete;
  PathEncryptor& operator=(const PathEncryptor&) = delete;

  // The storage path of an item that may exist: never numbers a name and never writes. A name with
  // no number cannot have an item, so it is reported missing rather than translated.
  StoragePath find(const std::u16string& path) override;
  // The storage path of an item about to be made (create, mkdir, rename target): as `find`, but a
  // new last component is numbered (and its record appended), provided its folder exists. The
  // number skips every number the folder already holds an item by, and every stored number seen
  // without a record.
  StoragePath create(const std::u16string& path) override;

  // Whole paths, every new component numbered: for building a storage folder outside a mount (the
  // volume uses `find`/`create`). Components that cannot be translated pass through unchanged
  // (logged).
  std::u16string encode(const std::u16string& path);
  std::u16string decode(const std::u16string& path) override;
  std::u16string process(std::u16string path, bool encode);

  // One component, as UTF-8. encodeOne numbers a new name (and appends a record) and throws
  // std::runtime_error when no safe IV can be drawn or no number is left; decodeOne throws
  // std::invalid_argument / std::out_of_range for a non-number and std::runtime_error for an
  // unknown number.
  std::string encodeOne(const std::string& name);
  std::string decodeOne(const std::string& storedName);
  // The number of a name, if it has one. Writes nothing.
  std::optional<std::uint32_t> numberOf(const std::string& name) const;

  // The GCM keystream applied to `bytes`: the same operation both ways. Throws std::runtime_error
  // when the cipher fails, so a failure never yields unencrypted bytes.
  Bytes encryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;
  Bytes decryptName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;

  // Reads the `.iv_list` into the tables; false when there is none. Throws std::runtime_error
  // when something that is not a readable regular file is in its place. Damaged bytes are kept
  // aside in `.iv_list.damaged-<UTC time>`, every genuine record after them is kept, and the list
  // is mended to its genuine records.
  bool loadNameEncryptionData();
  // Creates an empty `.iv_list` when none was loaded; called once the volume is mounted.
  void initialise() override;
  // Appends one record; false (logged, the last error that of the failed write) when it could
  // not be appended whole.
  bool storeNameEncryptionData(std::uint32_t number, const NameChecksum& checksum, const NameIv& iv,
                               std::span<const std::uint8_t> encrypted);

  std::uint32_t lastNumber() const { return lastNumber_; }
  bool ivListLoaded() const { return ivListLoaded_; }
  std::size_t checksumCount() const { return checksumToNumber_.size(); }
  std::size_t numberCount() const { return numberToEntry_.size(); }

private:
  // The encrypted name lives in `encryptedNames_`: one pool instead of one allocation per name
  // keeps a loaded name well under 200 bytes of memory.
  struct Entry {
    NameIv iv;
    std::uint32_t length;
    std::uint64_t offset;
  };

  Bytes transformName(std::span<const std::uint8_t> bytes, const NameIv& iv) const;
  StoragePath translate(std::u16string path, bool creating);
  // The number of a new name: records it and appends its record. `folder` (a storage path, or
  // null) is where the first item of that name will be made.
  std::uint32_t numberNewName(const std::string& name, const NameChecksum& checksum, const std::u16string* folder);
  bool numberIsTaken(std::uint32_t number, const std::u16string* folder) const;
  bool isGenuine(const NameRecordView& record) const;
  // The load's steps: room for `records` in the tables and the name pool, then each record in.
  void reserveTables(const std::vector<NameRecordView>& records);
  void addRecord(const NameRecordView& record);
  // After the list was lost or damaged: the numbers stored items carry without a record are
  // never handed out again.
  void reserveNumbersOfStoredItems();
  void keepDamagedPartAside(std::span<const std::uint8_t> bytes, std::size_t from,
                            std::span<const std::uint8_t> recoveredTail);
  Entry& setEntry(std::uint32_t number, const NameIv& iv, std::span<const std::uint8_t> encrypted);
  std::span<const std::uint8_t> encryptedName(const Entry& entry) const;

  std::uint32_t lastNumber_ = 0;
  std::unordered_map<NameChecksum, std::uint32_t, ChecksumHash> checksumToNumber_;
  std::unordered_map<std::uint32_t, Entry> numberToEntry_;
  // Numbers found as stored names without a record (their record was lost): never handed out.
  std::unordered_set<std::uint32_t> foreignNumbers_;
  Bytes encryptedNames_;
  const std::u16string storage_;
  SecretBytes nameKey_; // wiped when freed
  // Keyed once from nameKey_; mutable because the context's state changes with each name, which
  // the const transforms do not show.
  mutable NameCipher nameCipher_;
  std::u16string ivListPath_; // as the volume's paths are written: root, backslash, ".iv_list"
  FolderLock storageLock_;
  // After the lock: the list's handle is closed before the lock goes.
  ivListFile::Appender ivListAppender_;
  bool ivListLoaded_ = false;
};

} // namespace norvex::daemon
