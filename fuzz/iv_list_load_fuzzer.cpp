// The `.iv_list` loader over arbitrary file contents, through its public entry: a PathEncryptor
// made over a storage folder, held in memory, with those bytes as its `.iv_list`. Whatever the
// bytes, the load must not crash or read outside them; what it leaves behind must load again to
// the same tables without being changed a second time; every number it kept must decode or fail
// cleanly; no handle stays open. A list that the key does not open is refused with nothing written.
#include "fuzz_storage.h"
#include "names/key_refused.h"
#include "names/name_record.h"
#include "names/path_encryptor.h"
#include "platform/logging/log.h"
#include "platform/win32/test_doubles/memory_system_calls.h"

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace norvex::daemon;

// The storage folder lives in memory: a load costs no disk round trips, so a run takes
// microseconds instead of the milliseconds of files on disk. The folder keeps the path of a real
// one, which the storage lock still takes as the daemon does.
MemorySystemCalls& storage() {
  static MemorySystemCalls calls;
  return calls;
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::setMaxSeverity(log::Severity::none);
  installSystemCalls(&storage());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySystemCalls& calls = storage();
  calls.reset(); // anything an earlier load left beside the list (kept-aside damage, say) goes
  const std::string folder = fuzz::storageFolder().string();
  const std::string ivList = folder + "/.iv_list";
  const std::vector<std::uint8_t> input(data, data + size);
  check(calls.makeFolders(folder) && calls.storeFile(ivList, input));

  std::size_t numbers = 0;
  std::size_t checksums = 0;
  std::uint32_t last = 0;
  try {
    PathEncryptor refused(fuzz::storageSettings());
  } catch (const KeyRefusedError&) {
    check(size > 0);
    check(calls.fileBytes(ivList) == input);
    check(calls.folderNames(folder) == std::vector<std::string>{".iv_list"});
    check(calls.openDescriptors() == 0);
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
  const std::optional<std::vector<std::uint8_t>> afterFirst = calls.fileBytes(ivList);
  check(afterFirst && afterFirst->size() <= size);
  {
    PathEncryptor again(fuzz::storageSettings());
    check(again.numberCount() == numbers && again.checksumCount() == checksums && again.lastNumber() == last);
    check(calls.fileBytes(ivList) == afterFirst);
  }
  // Every handle a load opened is closed by the time it is gone.
  check(calls.openDescriptors() == 0);
  return 0;
}
