// The drive's key wrapped by a passphrase: scrypt turns the passphrase into a wrapping key,
// AES-256-GCM seals the drive key with it. The file is a small JSON object (docs/key-file.md);
// every field but the ciphertext and the tag is authenticated as additional data, so a changed
// parameter fails exactly like a wrong passphrase.
//
// Pure functions of their inputs (the random salt and nonce are arguments), so a fixed vector
// pins the format. Threading: no shared state; any thread.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::tool {

struct ScryptParameters {
  std::uint64_t n = std::uint64_t{1} << 17; // cost: a power of two
  std::uint32_t r = 8;                      // block size
  std::uint32_t p = 1;                      // parallelism
};

struct WrappedKey {
  int version = 1;
  ScryptParameters scrypt;
  std::string salt;  // raw bytes (16)
  std::string nonce; // raw bytes (12)
  std::string ciphertext;
  std::string tag; // raw bytes (16)
  // "random" when the drive's new names get numbers drawn at random (docs/names.md), else empty.
  // Not sealed: it only decides how new names are numbered, never how anything is read.
  std::string nameNumbers;
};

inline constexpr const char* randomNameNumbers = "random";

constexpr std::size_t saltBytes = 16;
constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;

// True when `text` is a wrapped key file rather than a plain one of hexadecimal digits (its first
// character that is not white space is '{').
bool isWrappedKeyText(std::string_view text);

// The parameters a file may carry: n a power of two from 2^10 to 2^22, r from 1 to 32, p from 1
// to 16, and n * r bounded so the work area stays within 1 GiB. The text says what is wrong, or is
// empty.
std::string checkScryptParameters(const ScryptParameters& parameters);

// Seals `key` (raw key bytes) under `passphrase`. Throws std::runtime_error when the parameters
// are out of range or the library fails.
WrappedKey wrapKey(std::string_view key, std::string_view passphrase, const ScryptParameters& parameters,
                   const std::string& salt, const std::string& nonce);

// The raw key bytes (in wiped memory), or nullopt when the passphrase is wrong or a sealed field
// was changed. Throws std::runtime_error when the parameters are out of range or the library fails.
std::optional<daemon::SecretString> unwrapKey(const WrappedKey& wrapped, std::string_view passphrase);

// The file's text (one JSON object, one line) and back. The parser throws std::runtime_error with
// the field that is missing or malformed.
std::string formatWrappedKey(const WrappedKey& wrapped);
WrappedKey parseWrappedKey(const std::string& text);

// The bytes authenticated with the ciphertext: the header fields in a fixed order.
std::string wrappedKeyAdditionalData(const WrappedKey& wrapped);

} // namespace norvex::tool
