/*
 * Gives each test its own storage directory inside a temporary folder and builds settings that
 * point the name store at it. It reads, rewrites or extends that directory's `.iv_list` directly,
 * so tests can seed the list and inspect it. expectedNameKey and recordHeaderAt decode what the
 * store should derive and write, following the record layout that referenceRecord builds.
 */
#include "storage_fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace norvex::daemon::test {

// base_ is declared before path_, so it is constructed first and its folder exists when path_ is
// built from it.
StorageFolder::StorageFolder(const std::string& leafName) : path_(base_.path() / leafName) {
  std::filesystem::create_directories(path_);
}

std::u16string StorageFolder::root() const { return path_.u16string(); }

NameStoreSettings StorageFolder::settings(EncryptionMethod method, const std::string& keyText) const {
  NameStoreSettings settings;
  settings.method = method;
  settings.storage = root();
  // The key text goes in as its characters, not decoded from hex; the store itself decides how to
  // read it.
  settings.key.assign(keyText.begin(), keyText.end());
  return settings;
}

Bytes StorageFolder::readIvList() const {
  std::ifstream in(ivList(), std::ios::binary);
  if (!in) {
    throw std::runtime_error("no .iv_list");
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StorageFolder::writeIvList(const Bytes& bytes) const {
  // Truncates, so afterwards the file holds exactly these bytes; appendIvList keeps what is there.
  std::ofstream out(ivList(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void StorageFolder::appendIvList(const Bytes& bytes) const {
  std::ofstream out(ivList(), std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes expectedNameKey(const std::string& keyText) {
  Bytes key = bytesFromHex(keyText);
  if (key.size() == 16) {
    // A 16-byte key is repeated to 32 bytes, the only size nameKeystream accepts.
    key.insert(key.end(), key.begin(), key.end());
  }
  return key;
}

RecordHeader recordHeaderAt(const Bytes& ivList, std::size_t offset) {
  // Record headers are 52 bytes: number 4, checksum 32, IV 12, length 4. So the IV starts at
  // offset + 36 and the length at offset + 48.
  if (offset + 52 > ivList.size()) {
    throw std::out_of_range("no record header there");
  }
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{ivList[at]} | std::uint32_t{ivList[at + 1]} << 8 | std::uint32_t{ivList[at + 2]} << 16 |
           std::uint32_t{ivList[at + 3]} << 24;
  };
  RecordHeader header{le32(offset), {}, le32(offset + 48)};
  std::copy_n(ivList.begin() + static_cast<std::ptrdiff_t>(offset + 36), 12, header.iv.begin());
  return header;
}

} // namespace norvex::daemon::test
