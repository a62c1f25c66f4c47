// Fills a storage folder's `.iv_list` with COUNT names through the project's own PathEncryptor,
// so the daemon's memory can be measured with that many names loaded:
//   bench_name_list STORAGE KEY_FILE COUNT
// KEY_FILE holds 64 hexadecimal digits (AES_CTR_256). Only the name list is written: no files.
#include "names/path_encryptor.h"
#include "platform/logging/log.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  using namespace norvex::daemon;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_name_list STORAGE KEY_FILE COUNT\n");
    return 2;
  }
  try {
    log::setMaxSeverity(log::Severity::warning);
    std::string keyText;
    std::ifstream(argv[2]) >> keyText;
    const std::string storage = argv[1];
    NameStoreSettings settings;
    settings.method = EncryptionMethod::AES_CTR_256;
    settings.storage = std::u16string(storage.begin(), storage.end());
    settings.key = std::u16string(keyText.begin(), keyText.end());
    PathEncryptor encryptor(settings);
    encryptor.initialise();
    const unsigned long count = std::stoul(argv[3]);
    for (unsigned long i = 1; i <= count; ++i) {
      encryptor.encodeOne("Quarterly report " + std::to_string(i) + ".docx");
    }
    std::printf("%zu names in the name list\n", encryptor.numberCount());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_name_list: %s\n", error.what());
    return 1;
  }
  return 0;
}
