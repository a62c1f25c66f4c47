/*
 * Wraps one OpenSSL AES-256-GCM context that is keyed once in the constructor. transform then only
 * resets the IV and runs the update step, returning exactly as many bytes as it was given; no
 * final step or tag is computed.
 */
#include "names/name_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

namespace norvex::daemon {

void NameCipher::ContextDeleter::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }

NameCipher::NameCipher(std::span<const unsigned char> key) : context_(EVP_CIPHER_CTX_new()) {
  if (key.size() != 32) {
    throw std::runtime_error("NameCipher: invalid key length");
  }
  if (!context_ || EVP_EncryptInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_get_iv_length(context_.get()) != static_cast<int>(std::tuple_size_v<NameIv>)) {
    throw std::runtime_error("NameCipher: the name cipher cannot be set up");
  }
}

std::vector<std::uint8_t> NameCipher::transform(std::span<const std::uint8_t> bytes, const NameIv& iv) {
  // EVP_EncryptUpdate takes an int length, so longer inputs are refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw std::runtime_error("PathEncryptor: name cipher failed");
  }
  // A whole block of room beyond the input, as the cipher may ask for.
  std::vector<std::uint8_t> out(bytes.size() + 16);
  int length = 0;
  if (EVP_EncryptInit_ex(context_.get(), nullptr, nullptr, nullptr, iv.data()) != 1 ||
      EVP_EncryptUpdate(context_.get(), out.data(), &length, bytes.data(), static_cast<int>(bytes.size())) != 1 ||
      static_cast<std::size_t>(length) != bytes.size()) {
    throw std::runtime_error("PathEncryptor: name cipher failed");
  }
  out.resize(bytes.size());
  return out;
}

} // namespace norvex::daemon
