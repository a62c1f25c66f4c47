// A storage folder for the names fuzzers: a fresh folder under the system's temporary folder,
// made once per process. libFuzzer ends a process without running exit handlers, so each process
// first removes the folders of earlier ones that are gone. The name store's settings as the daemon would
// give them for it, with a fixed AES-256 key.
#pragma once

#include "names/path_encryptor.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace norvex::daemon::fuzz {

inline const std::filesystem::path& storageFolder() {
  static const std::filesystem::path folder = [] {
    const std::string prefix = "norvex-fuzz-";
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && !std::filesystem::exists("/proc/" + name.substr(prefix.size()))) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
    const std::filesystem::path made = temp / (prefix + std::to_string(getpid()));
    std::filesystem::remove_all(made, ignored);
    if (!std::filesystem::create_directory(made)) {
      throw std::runtime_error("cannot make " + made.string());
    }
    return made;
  }();
  return folder;
}

// The key of testdata/names/golden.iv_list, so its records decode.
inline const NameStoreSettings& storageSettings() {
  static const NameStoreSettings settings = [] {
    NameStoreSettings s;
    s.method = EncryptionMethod::AES_CTR_256;
    s.storage = storageFolder().u16string();
    const std::string key = "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
    s.key = std::u16string(key.begin(), key.end());
    return s;
  }();
  return settings;
}

} // namespace norvex::daemon::fuzz
