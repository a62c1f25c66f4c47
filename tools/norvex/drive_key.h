// The drive's key: read from the key file, or made on first use. A storage folder that already
// holds names is never given a new key, since a new key would not read what is there.
#pragma once

#include <optional>
#include <string>

namespace norvex::tool {

struct DriveKey {
  std::string hex;    // the key text, hexadecimal digits only
  std::string method; // "AES_CTR_128" or "AES_CTR_256"
  bool created = false;
};

// `method` empty: taken from the key's length (32 digits AES_CTR_128, 64 AES_CTR_256), and
// AES_CTR_256 for a new key. A key file is created (mode 0600, parents 0700) only when it does not
// exist and the storage folder is missing or empty. Throws std::runtime_error with a message for
// the user otherwise, and for a key file that is not 32 or 64 hexadecimal digits or does not
// match `method`. The key never appears in a message.
DriveKey loadOrCreateKey(const std::string& keyFile, const std::string& storage, const std::string& method);

} // namespace norvex::tool
