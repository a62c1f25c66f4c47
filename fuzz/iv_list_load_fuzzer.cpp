// The `.iv_list` loader over arbitrary file contents, through its public entry: a PathEncryptor
// made over a storage folder holding those bytes as its `.iv_list`. Whatever the bytes, the load
// must not crash or read outside them; what it leaves behind must load again to the same tables
// without being changed a second time; every number it kept must decode or fail cleanly. A list
// that the key does not open is refused with nothing written.
#include "fuzz_storage.h"
#include "names/key_refused.h"
#include "names/name_record.h"
#include "names/path_encryptor.h"
#include "platform/logging/log.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace norvex::daemon;

std::vector<char> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::setMaxSeverity(log::Severity::none);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = fuzz::storageFolder();
  // Anything an earlier load left beside the list (kept-aside damage, say) goes first.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove_all(entry.path());
  }
  const std::filesystem::path ivList = folder / ".iv_list";
  {
    std::ofstream out(ivList, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::size_t numbers = 0;
  std::size_t checksums = 0;
  std::uint32_t last = 0;
  try {
    PathEncryptor refused(fuzz::storageSettings());
  } catch (const KeyRefusedError&) {
    check(size > 0);
    check(contents(ivList) == std::vector<char>(data, data + size));
    check(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()) == 1);
    return 0;
  }
  {
    PathEncryptor names(fuzz::storageSettings());
    check(names.ivListLoaded());
    numbers = names.numberCount();
    checksums = names.checksumCount();
    last = names.lastNumber();
    // The numbers the records carry; those the load kept decode, the others fail cleanly.
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t at = 0; at < size && at / nameRecord::headerSize < 64;) {
      const std::optional<NameRecordView> record = readNameRecord(bytes, at);
      if (!record) {
        break;
      }
      try {
        names.decodeOne(std::to_string(record->number));
      } catch (const std::exception&) {
      }
      at += nameRecord::recordSize(record->encrypted.size());
    }
  }

  // A second load of what the first one left finds nothing more to repair.
  const std::vector<char> afterFirst = contents(ivList);
  check(afterFirst.size() <= size);
  PathEncryptor again(fuzz::storageSettings());
  check(again.numberCount() == numbers && again.checksumCount() == checksums && again.lastNumber() == last);
  check(contents(ivList) == afterFirst);
  return 0;
}
