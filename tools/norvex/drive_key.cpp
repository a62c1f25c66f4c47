/*
 * Reads, creates and rewraps the drive key. readKeyFile turns each secret-file read state into
 * content or a message for the person. Wrapped text then goes through parseKeyFile and
 * unwrapOrRefuse, and plain text through withoutSpace. checkedKey then validates the digits and
 * settles the method. loadOrCreateKey makes a plain key when the file is missing and the storage
 * holds nothing. initializeKey makes a wrapped key after checkNewDrive passes. changePassphrase
 * decodes the key to raw bytes and wraps it again. Key text is kept in SecretString throughout.
 */
#include "drive_key.h"

#include "control/protocol.h"
#include "host/secret_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
namespace protocol = daemon::protocol;

// Every method except AES_CTR_128 gives 64 digits, including an empty method. A new key with no
// method therefore gets 32 random bytes, matching the AES_CTR_256 default. AES_CTR_128 needs 32
// digits, which is 16 bytes.
std::size_t digitsFor(const std::string& method) { return method == protocol::methodAesCtr128 ? 32 : 64; }

void checkMethod(const std::string& method) {
  // An empty method is allowed: it is later taken from the key's length, or defaults to
  // AES_CTR_256.
  if (!method.empty() && method != protocol::methodAesCtr128 && method != protocol::methodAesCtr256) {
    throw std::runtime_error("Unknown method '" + method + "'; use " + protocol::methodAesCtr128 + " or " +
                             protocol::methodAesCtr256);
  }
}

// Returns true only for an existing folder that is not empty. If the folder's contents cannot be
// listed, is_empty sets `error`, and the folder counts as holding names, so no new key is made
// over it. A path that exists but is not a folder is refused outright.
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

std::string octal(unsigned mode) {
  std::ostringstream text;
  // Prints the mode in octal behind a leading zero, as chmod takes it; for example, 0644 prints as
  // "0644".
  text << '0' << std::oct << mode;
  return text.str();
}

// The key file's content, or nothing when it does not exist; refuses anything unsafe.
std::optional<daemon::SecretString> readKeyFile(const std::string& keyFile) {
  SecretFileRead read = readSecretFile(keyFile);
  switch (read.state) {
  case SecretFileState::readable: return std::move(read.content);
  case SecretFileState::missing: return std::nullopt;
  case SecretFileState::link:
    throw std::runtime_error("The key file '" + keyFile +
                             "' is a symbolic link; norvex reads a key only from a regular file. Give the file "
                             "itself with --key-file.");
  case SecretFileState::notRegular: throw std::runtime_error("The key file '" + keyFile + "' is not a regular file");
  case SecretFileState::tooOpen:
    throw std::runtime_error("The key file '" + keyFile + "' can be read by other users (mode " + octal(read.mode) +
                             "); norvex will not use it. Make it private with: chmod 600 '" + keyFile + "'");
  // A failed read leaves the switch and is reported below with the errno text the read recorded.
  case SecretFileState::failed: break;
  }
  throw std::runtime_error("Unable to read the key file '" + keyFile + "': " + std::strerror(read.error));
}

// Every text below holds key material: each lives in wiped memory and is sized before it is
// filled, so no copy is left behind when a buffer grows.
daemon::SecretString withoutSpace(std::string_view text) {
  daemon::SecretString kept;
  // Reserving the full input size up front means the string never reallocates while key digits are
  // appended. All whitespace is dropped, wherever it is. For example, "ab cd\n" becomes "abcd",
  // which removes the newline written after a new plain key.
  kept.reserve(text.size());
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      kept += c;
    }
  }
  return kept;
}

daemon::SecretString toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  daemon::SecretString text;
  text.reserve(bytes.size() * 2);
  // Each byte becomes two lowercase digits, high nibble first: 0x3F becomes "3f".
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Expects a hex digit. OR-ing with 0x20 lowercases letters, so 'B' and 'b' both give 11.
int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// `text` is checked to be hexadecimal digits.
daemon::SecretString fromHex(std::string_view text) {
  daemon::SecretString bytes;
  bytes.reserve(text.size() / 2);
  // Takes digits in pairs, so "3f" gives the byte 0x3F. A final unpaired digit is not used.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1]));
  }
  return bytes;
}

WrappedKey parseKeyFile(const std::string& keyFile, std::string_view content) {
  try {
    // Any parse error is rethrown with the key file's name, so the person learns which file is
    // damaged.
    return parseWrappedKey(std::string(content)); // the sealed key only: no secret in it
  } catch (const std::exception& error) {
    throw std::runtime_error("The key file '" + keyFile + "' is damaged: " + error.what());
  }
}

daemon::SecretString unwrapOrRefuse(const std::string& keyFile, const WrappedKey& wrapped,
                                    const PassphraseRequest& passphrase) {
  // The passphrase is requested only here, once the wrapped file has parsed. An empty result from
  // unwrapKey is reported as a wrong passphrase.
  const auto key = unwrapKey(wrapped, passphrase());
  if (!key) {
    throw std::runtime_error("Wrong passphrase for the key file '" + keyFile + "'");
  }
  return toHex(*key);
}

DriveKey checkedKey(const std::string& keyFile, daemon::SecretString hex, const std::string& method) {
  // `created` and `wrapped` start false; callers that made or unwrapped the key set them. A
  // 32-digit key under AES_CTR_256 is refused as having 32 digits where 64 are needed.
  DriveKey key{std::move(hex), method, false, false};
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

void createParentFolders(const std::string& file) {
  const fs::path parent = fs::path(file).parent_path();
  // A bare file name has an empty parent, so nothing is created for it.
  if (!parent.empty()) {
    createPrivateFolders(parent.string());
  }
}

} // namespace

DriveKey loadOrCreateKey(const std::string& keyFile, const std::string& storage, const std::string& method,
                         const PassphraseRequest& passphrase) {
  // The method is checked before the key file is read, so a bad --method fails even when a key
  // exists.
  checkMethod(method);
  const std::optional<daemon::SecretString> content = readKeyFile(keyFile);
  if (!content) {
    if (holdsNames(storage)) {
      throw std::runtime_error("The storage folder '" + storage + "' already holds files, but the key file '" +
                               keyFile +
                               "' does not exist. A new key could not read them: give the key that belongs to this "
                               "storage with --key-file, or choose an empty storage folder.");
    }
    // The new key is created only after the storage was found missing or empty. It is written as
    // hex digits plus a newline, and withoutSpace strips that newline on the next read.
    DriveKey key{toHex(secretRandomBytes(digitsFor(method) / 2)), method.empty() ? protocol::methodAesCtr256 : method,
                 true, false};
    createParentFolders(keyFile);
    createSecretFile(keyFile, key.hex + "\n");
    return key;
  }
  if (isWrappedKeyText(*content)) {
    const WrappedKey wrapped = parseKeyFile(keyFile, *content);
    DriveKey key = checkedKey(keyFile, unwrapOrRefuse(keyFile, wrapped, passphrase), method);
    key.wrapped = true;
    // Whether names are numbered at random comes from the wrapped file. A plain key file always
    // leaves this false.
    key.randomNameNumbers = wrapped.nameNumbers == randomNameNumbers;
    return key;
  }
  return checkedKey(keyFile, withoutSpace(*content), method);
}

void checkNewDrive(const std::string& keyFile, const std::string& storage, const std::string& method,
                   const ScryptParameters& parameters) {
  checkMethod(method);
  // Uses readKeyFile, so a key file that is a link, not regular, or too open fails with its own
  // message before the existence check.
  if (readKeyFile(keyFile)) {
    throw std::runtime_error("The key file '" + keyFile +
                             "' already exists; norvex never replaces a key. To protect that key with a passphrase, "
                             "run: norvex passwd --key-file '" +
                             keyFile + "'. For another drive, choose another place with --key-file.");
  }
  if (holdsNames(storage)) {
    throw std::runtime_error("The storage folder '" + storage +
                             "' already holds files; a new key could not read them. If it is your drive, protect "
                             "its key with norvex passwd; for a new drive, choose an empty folder.");
  }
  const std::string problem = checkScryptParameters(parameters);
  if (!problem.empty()) {
    throw std::runtime_error(problem);
  }
}

DriveKey initializeKey(const std::string& keyFile, const std::string& storage, const std::string& method,
                       std::string_view passphrase, const ScryptParameters& parameters) {
  checkNewDrive(keyFile, storage, method, parameters);
  const std::string effective = method.empty() ? protocol::methodAesCtr256 : method;
  const daemon::SecretString raw = secretRandomBytes(digitsFor(effective) / 2);
  // Each wrap draws a fresh random salt and nonce next to the new key bytes.
  WrappedKey wrapped = wrapKey(raw, passphrase, parameters, randomBytes(saltBytes), randomBytes(nonceBytes));
  // Two devices that add names to the new drive while apart must not number them alike.
  wrapped.nameNumbers = randomNameNumbers;
  DriveKey key{toHex(raw), effective, true, true, true};
  // The storage folder is created before the key file is written.
  createPrivateFolders(storage);
  createParentFolders(keyFile);
  writeSecretFileAtomically(keyFile, formatWrappedKey(wrapped), false);
  return key;
}

bool changePassphrase(const std::string& keyFile, const PassphraseRequest& oldPassphrase,
                      const PassphraseRequest& newPassphrase, const ScryptParameters& parameters) {
  const std::optional<daemon::SecretString> content = readKeyFile(keyFile);
  if (!content) {
    throw std::runtime_error("The key file '" + keyFile + "' does not exist");
  }
  // The scrypt parameters are checked before any passphrase is asked for, so bad parameters cost
  // no prompt.
  const std::string problem = checkScryptParameters(parameters);
  if (!problem.empty()) {
    throw std::runtime_error(problem);
  }
  const bool wasWrapped = isWrappedKeyText(*content);
  const std::optional<WrappedKey> old = wasWrapped ? std::optional(parseKeyFile(keyFile, *content)) : std::nullopt;
  const daemon::SecretString hex =
      old ? unwrapOrRefuse(keyFile, *old, oldPassphrase) : checkedKey(keyFile, withoutSpace(*content), "").hex;
  // The hex form is turned back into raw bytes, because wrapKey seals bytes and not their text.
  const daemon::SecretString raw = fromHex(hex);
  WrappedKey wrapped = wrapKey(raw, newPassphrase(), parameters, randomBytes(saltBytes), randomBytes(nonceBytes));
  wrapped.nameNumbers = old ? old->nameNumbers : std::string(); // kept as it was; a plain key file had none
  writeSecretFileAtomically(keyFile, formatWrappedKey(wrapped), true);
  return wasWrapped;
}

} // namespace norvex::tool
