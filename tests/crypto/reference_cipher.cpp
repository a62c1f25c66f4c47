/*
 * Builds the reference keystream block by block from single AES-ECB encryptions through OpenSSL's
 * EVP interface, and runs OpenSSL's own counter mode in one call, so tests can compare the engines
 * against both. transform drives either cipher with padding off; the remaining functions build and
 * combine test inputs.
 */
#include "reference_cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace norvex::daemon::test {
namespace {

// A 16-byte key selects AES-128; any other length is taken as AES-256.
const EVP_CIPHER* ecbFor(const Bytes& key) { return key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(); }
const EVP_CIPHER* ctrFor(const Bytes& key) { return key.size() == 16 ? EVP_aes_128_ctr() : EVP_aes_256_ctr(); }

Bytes transform(const EVP_CIPHER* cipher, const Bytes& key, const unsigned char* iv, const Bytes& input) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // With padding off the output is as long as the input; the extra 32 bytes are only slack for the
  // update and final calls.
  Bytes out(input.size() + 32);
  int n = 0;
  int f = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &f) == 1;
  // The context is freed before the check, so a failed step still releases it before the throw.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    throw std::runtime_error("reference transform failed");
  }
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

} // namespace

Bytes referenceKeystream(const Bytes& key, const Bytes& nonce, std::uint64_t offset, std::size_t length) {
  Bytes out;
  out.reserve(length);
  // Each pass builds one counter block, the nonce followed by the big-endian block index n / 16,
  // and takes bytes from position n % 16 on; offset 20 with length 5 reads block 1, bytes 4 to 8.
  for (std::uint64_t n = offset; n < offset + length;) {
    const std::uint64_t index = n / 16;
    Bytes block(nonce);
    for (int shift = 56; shift >= 0; shift -= 8) {
      block.push_back(static_cast<unsigned char>(index >> shift));
    }
    const Bytes stream = aesBlock(key, block);
    for (std::uint64_t i = n % 16; i < 16 && n < offset + length; ++i, ++n) {
      out.push_back(stream[i]);
    }
  }
  return out;
}

Bytes aesBlock(const Bytes& key, const Bytes& block) { return transform(ecbFor(key), key, nullptr, block); }

Bytes oneShotCtr(const Bytes& key, const Bytes& counterBlock, const Bytes& input) {
  return transform(ctrFor(key), key, counterBlock.data(), input);
}

Bytes xorBytes(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    out[i] = a[i] ^ b[i];
  }
  return out;
}

Bytes patternBytes(std::size_t length, unsigned seed) {
  Bytes out(length);
  // A linear congruential step whose top byte becomes each filler byte, so one seed always yields
  // the same bytes.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : out) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return out;
}

Bytes fromHex(const char* hex) {
  Bytes out;
  const std::size_t length = std::strlen(hex);
  // Reads two characters at a time, so an odd last character is ignored; std::stoi throws when a
  // pair has no hex digit to read.
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

} // namespace norvex::daemon::test
