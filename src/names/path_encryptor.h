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
  // New names get numbers drawn at random (number_range.h) instead of "highest + 1", so two
  // devices that add names to one synced storage folder rarely give two names one number.
  bool randomNumbers = false;
  // Nothing is written: no list made, mended or merged, no name numbered (`norvex check`).
  bool readOnly = false;
};

// What the load found in the name list and its conflict copies.
struct NameListHealth {
  std::size_t records = 0;           // genuine records read from `.iv_list`
  std::size_t damagedParts = 0;      // stretches of `.iv_list` that hold no genuine record
  std::size_t listCopies = 0;        // conflict copies of `.iv_list` read
  std::size_t copyRecordsMerged = 0; // their genuine records that `.iv_list` lacked
  std::size_t copyDamagedParts = 0;  // stretches of the copies that hold no genuine record
  std::size_t copiesKept = 0;        // copies left in place (nothing genuine, or not merged)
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
  const NameListHealth& health() const { return health_; }
  // Numbers that records give more than one name, and names that records give more than one
  // number: both names, or both numbers, stay reachable; the first needs a person to settle.
  std::vector<std::uint32_t> numberConflicts() const;
  std::size_t namesWithSeveralNumbers() const { return moreNumbers_.size(); }
  bool knowsNumber(std::uint32_t number) const { return numberToEntry_.contains(number); }
  std::vector<std::uint32_t> knownNumbers() const;
  // Gives the stored item `storedName` of the storage folder `folder` (a conflict copy, or the
  // second number of a name) an ordinary number under `name` in that folder: `name` is numbered
  // when new and the item renamed to its number. False (logged) when the store is read-only, the
  // name already has an item there, or the rename fails (nothing renamed then).
  bool renumberItem(const std::u16string& folder, const std::u16string& storedName, const std::string& name);
  // Every number of a name: the one its last record gives first, then the others.
  std::vector<std::uint32_t> numbersOf(const std::string& name) const;
  // The names a listing shows for the stored item `storedName` in the storage folder `folder`:
  // its decoded name; a derived name (shown_name.h) for a conflict copy, an unknown number, the
  // second number of a name, or a number with several names (one per name); its own name for an
  // item not made by numbering that a lookup reaches. Empty when no lookup of any name would reach
  // it. Every name returned leads back to the item through `find`.
  std::vector<std::u16string> shownNames(const std::u16string& folder, const std::u16string& storedName) override;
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
  std::uint32_t nextNumber(const std::string& name, const std::u16string* folder) const;
  std::uint32_t drawNumber(const std::string& name, const std::u16string* folder) const;
  bool isGenuine(const NameRecordView& record) const;
  // The load's steps: room for `records` in the tables and the name pool, then each record in.
  void reserveTables(const std::vector<NameRecordView>& records);
  enum class RecordFit { Known, Added, NumberConflict };
  RecordFit addRecord(const NameRecordView& record);
  void addNumberOfName(const NameChecksum& checksum, std::uint32_t number);
  bool nameHasNumber(const NameChecksum& checksum, std::uint32_t number) const;
  // Conflict copies of `.iv_list` at the storage root: all their genuine records that the list
  // lacks are appended in one write, then each copy is moved aside (name_list_merge.cpp).
  void mergeListCopies();
  std::vector<std::u16string> listCopiesAtRoot() const;
  // The stored name a component reaches in the storage folder `folder` (null: no folder to look
  // in), or nullopt when it has no number and no item (shown_names.cpp).
  // `lasting` is cleared when the answer depended on which items the folder holds.
  std::optional<std::string> resolve(const std::u16string* folder, const std::string& component,
                                     bool* lasting = nullptr);
  std::vector<std::string> namesOfEntry(const std::u16string& folder, const std::string& stored);
  std::vector<std::string> namesOfNumber(const std::u16string& folder, std::uint32_t number);
  std::optional<std::string> findShown(const std::u16string& folder, const std::string& shown);
  bool hasNumberedItem(const std::u16string& folder, const std::vector<std::uint32_t>& numbers) const;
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
  // Rare, after two devices numbered apart: the further numbers of a name, and the earlier names
  // of a number that a later record named differently (the later one is in numberToEntry_).
  std::unordered_map<NameChecksum, std::vector<std::uint32_t>, ChecksumHash> moreNumbers_;
  struct OtherName {
    NameIv iv;
    Bytes encrypted;
  };
  std::unordered_map<std::uint32_t, std::vector<OtherName>> otherNames_;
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
  const bool randomNumbers_;
  const bool readOnly_;
  NameListHealth health_;
};

} // namespace norvex::daemon
