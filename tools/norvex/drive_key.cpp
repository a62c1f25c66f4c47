#include "drive_key.h"

#include "control/protocol.h"
#include "platform/host/secret_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
namespace protocol = daemon::protocol;

std::size_t digitsFor(const std::string& method) { return method == protocol::methodAesCtr128 ? 32 : 64; }

bool holdsNames(const std::string& storage) {
  std::error_code error;
  if (!fs::exists(storage, error)) {
    return false;
  }
  if (!fs::is_directory(storage, error)) {
    throw std::runtime_error("Storage '" + storage + "' is not a folder");
  }
  return !fs::is_empty(storage, error) || error;
}

std::string readKeyText(const std::string& keyFile) {
  std::ifstream in(keyFile);
  if (!in) {
    throw std::runtime_error("Unable to read the key file '" + keyFile + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string key;
  for (char c : text.str()) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      key += c;
    }
  }
  return key;
}

} // namespace

DriveKey loadOrCreateKey(const std::string& keyFile, const std::string& storage, const std::string& method) {
  if (!method.empty() && method != protocol::methodAesCtr128 && method != protocol::methodAesCtr256) {
    throw std::runtime_error("Unknown method '" + method + "'; use " + protocol::methodAesCtr128 + " or " +
                             protocol::methodAesCtr256);
  }
  std::error_code error;
  if (!fs::exists(keyFile, error)) {
    if (holdsNames(storage)) {
      throw std::runtime_error("The storage folder '" + storage + "' already holds files, but the key file '" +
                               keyFile +
                               "' does not exist. A new key could not read them: give the key that belongs to this "
                               "storage with --key-file, or choose an empty storage folder.");
    }
    DriveKey key{randomHex(digitsFor(method) / 2), method.empty() ? protocol::methodAesCtr256 : method, true};
    const fs::path parent = fs::path(keyFile).parent_path();
    if (!parent.empty()) {
      createPrivateFolders(parent.string());
    }
    createSecretFile(keyFile, key.hex + "\n");
    return key;
  }
  DriveKey key{readKeyText(keyFile), method, false};
  const bool allHex =
      std::all_of(key.hex.begin(), key.hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!allHex || (key.hex.size() != 32 && key.hex.size() != 64)) {
    throw std::runtime_error("The key file '" + keyFile + "' must hold 32 or 64 hexadecimal digits");
  }
  if (key.method.empty()) {
    key.method = key.hex.size() == 32 ? protocol::methodAesCtr128 : protocol::methodAesCtr256;
  } else if (key.hex.size() != digitsFor(key.method)) {
    throw std::runtime_error("The key in '" + keyFile + "' has " + std::to_string(key.hex.size()) + " digits, but " +
                             key.method + " needs " + std::to_string(digitsFor(key.method)));
  }
  return key;
}

} // namespace norvex::tool
