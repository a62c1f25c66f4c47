// A temporary storage folder with its settings, and file helpers for its `.iv_list`.
#pragma once

#include "names/path_encryptor.h"
#include "reference_names.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <string>

namespace norvex::daemon::test {

// Contains letters, so the strict and the content digit tables would give different keys.
inline const std::string key256Text = "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline const std::string key128Text = "a0b1c2d3e4f5061728394a5b6c7d8e9F";

class StorageFolder {
public:
  explicit StorageFolder(const std::string& leafName = "storage");
  StorageFolder(const StorageFolder&) = delete;
  StorageFolder& operator=(const StorageFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path ivList() const { return path_ / ".iv_list"; }
  // The storage root as the driver hands it in (wide).
  std::u16string root() const;
  // root + "\" + relative (relative uses backslashes).
  std::u16string under(const std::u16string& relative) const { return root() + u"\\" + relative; }

  NameStoreSettings settings(EncryptionMethod method = EncryptionMethod::AES_CTR_256,
                             const std::string& keyText = key256Text) const;

  Bytes readIvList() const;
  void writeIvList(const Bytes& bytes) const;
  void appendIvList(const Bytes& bytes) const;

private:
  TempFolder base_{"norvex-names"};
  std::filesystem::path path_;
};

// The name key the tests expect: the key text read as plain hexadecimal, doubled for 128-bit keys.
Bytes expectedNameKey(const std::string& keyText);

// The record that starts at `offset` of an `.iv_list`, as (number, IV, name length).
struct RecordHeader {
  std::uint32_t number;
  Iv iv;
  std::uint32_t length;
};
RecordHeader recordHeaderAt(const Bytes& ivList, std::size_t offset);

} // namespace norvex::daemon::test
