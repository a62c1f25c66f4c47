// The drive's key: read from the key file (plain hexadecimal digits, or wrapped by a passphrase),
// made on first use, or made by `norvex init` and wrapped at once. A storage folder that already
// holds names is never given a new key, since a new key would not read what is there.
#pragma once

#include "wrapped_key.h"

#include "platform/secrets/secret_memory.h"

#include <functional>
#include <string>
#include <string_view>

namespace norvex::tool {

struct DriveKey {
  daemon::SecretString hex; // the key text, hexadecimal digits only, in wiped memory
  std::string method;       // "AES_CTR_128" or "AES_CTR_256"
  bool created = false;
  bool wrapped = false;           // the key file holds it under a passphrase
  bool randomNameNumbers = false; // the key file asks for numbers drawn at random (docs/names.md)
};

// Asked for the passphrase of a wrapped key file, only when one is found.
using PassphraseRequest = std::function<daemon::SecretString()>;

// `method` empty: taken from the key's length (32 digits AES_CTR_128, 64 AES_CTR_256), and
// AES_CTR_256 for a new key. A plain key file is created (mode 0600, parents 0700) only when it
// does not exist and the storage folder is missing or empty. Throws std::runtime_error with a
// message for the user otherwise: a key file that is a link, not a regular file, readable by
// group or others (the message names the chmod to run), not 32 or 64 hexadecimal digits, not
// matching `method`, a malformed wrapped file, or a wrong passphrase. The key never appears in a
// message.
DriveKey loadOrCreateKey(const std::string& keyFile, const std::string& storage, const std::string& method,
                         const PassphraseRequest& passphrase);

// What `norvex init` checks before it asks for a passphrase: `method` is known, the key file does
// not exist (else the message points to norvex passwd), the storage folder holds no files, the
// scrypt parameters are in range. Throws std::runtime_error with a message for the user.
void checkNewDrive(const std::string& keyFile, const std::string& storage, const std::string& method,
                   const ScryptParameters& parameters);

// `norvex init`: a new random key for `method` (AES_CTR_256 when empty), wrapped under `passphrase`
// with the drive's names numbered at random, and written to `keyFile`, which must not exist yet; the storage folder is
// created (0700) and must be empty. Returns the key. Throws std::runtime_error with a message for the user.
DriveKey initializeKey(const std::string& keyFile, const std::string& storage, const std::string& method,
                       std::string_view passphrase, const ScryptParameters& parameters);

// `norvex passwd`: the key file's key wrapped again under the new passphrase (asked for once the
// old one proved right) with a fresh salt and nonce, and the file replaced in one step, with its
// owner kept. A plain key file gets its first passphrase this way (`oldPassphrase` is then not
// asked). Returns whether the file held a passphrase before. Throws std::runtime_error; a wrong old
// passphrase leaves the file untouched.
bool changePassphrase(const std::string& keyFile, const PassphraseRequest& oldPassphrase,
                      const PassphraseRequest& newPassphrase, const ScryptParameters& parameters);

} // namespace norvex::tool
