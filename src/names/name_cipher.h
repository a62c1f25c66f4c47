// The name cipher: AES-256-GCM keystream (no tag) under the name key, one IV per name. The key is
// set up once and each name only re-initialises the IV, so checking every record of a large
// `.iv_list` costs a fraction of a fresh cipher per name.
//
// Ownership: owns one cipher context holding the expanded key; freeing it wipes that (OpenSSL
// clears a context when it frees it). Threading: one caller at a time.
#pragma once

#include "names/name_record.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace norvex::daemon {

class NameCipher {
public:
  // Throws std::runtime_error when the key is not 32 bytes or the cipher cannot be set up.
  explicit NameCipher(std::span<const unsigned char> key);

  // The keystream for `iv` applied to `bytes`: encryption and decryption alike. Throws
  // std::runtime_error when the cipher fails, so a failure never yields unencrypted bytes.
  std::vector<std::uint8_t> transform(std::span<const std::uint8_t> bytes, const NameIv& iv);

private:
  struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context_;
};

} // namespace norvex::daemon
