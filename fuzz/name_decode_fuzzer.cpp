// The name codec's decode of stored paths, as the driver hands them in (UTF-16, backslashes,
// with or without the storage root), over a loaded `.iv_list` (testdata/names/golden.iv_list).
// Decoding must never throw out of `decode` nor crash, and never add to the tables.
#include "fuzz_storage.h"
#include "names/path_encryptor.h"
#include "platform/logging/log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace norvex::daemon;

std::unique_ptr<PathEncryptor> names;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::setMaxSeverity(log::Severity::none);
  std::filesystem::copy_file(std::filesystem::path(NORVEX_TESTDATA) / "names" / "golden.iv_list",
                             fuzz::storageFolder() / ".iv_list");
  names = std::make_unique<PathEncryptor>(fuzz::storageSettings());
  if (names->numberCount() != 5) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte chooses the form; the rest are UTF-16 units (little-endian pairs).
  const std::uint8_t form = data[0];
  std::u16string path((size - 1) / 2, u'\0');
  std::memcpy(path.data(), data + 1, path.size() * 2);
  if ((form & 1) != 0) {
    path = fuzz::storageSettings().storage + u"\\" + path;
  }
  const std::u16string decoded = names->decode(path);
  (void)decoded;

  // One component as the driver's listing decodes it; a failure is a value here, not a crash.
  try {
    names->decodeOne(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } catch (const std::exception&) {
  }
  if (names->numberCount() != 5 || names->lastNumber() != 7) {
    std::abort();
  }
  return 0;
}
