/*
 * Builds expected `.iv_list` bytes on its own, so the tests can compare them with what the name
 * store writes. Hex or text input becomes a byte vector, and sha256 gives the name checksum.
 * nameKeystream encrypts successive counter blocks and cuts the result to the name's length.
 * referenceRecord frames the XOR of name and keystream with little-endian number and length fields
 * around the checksum and IV.
 */
#include "reference_names.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace norvex::daemon::test {
namespace {

// Least significant byte first: 0x01020304 is pushed as 04 03 02 01.
void pushLe32(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 16) & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 24) & 0xFF));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  throw std::invalid_argument("not a hex digit");
}

} // namespace

Bytes bytesFromHex(const std::string& hex) {
  Bytes out;
  // Two characters make one byte, so "abc" gives the single byte 0xab. The loop needs i + 1 in
  // range, so an odd trailing character is dropped. Any non-hex character throws from hexDigit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
  }
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int length = 0;
  // A failed call and a digest of any length other than 32 both throw, so callers always get
  // exactly 32 bytes.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return digest;
}

Bytes nameKeystream(const Bytes& key, const Iv& iv, std::size_t length) {
  if (key.size() != 32) {
    throw std::invalid_argument("name keys are 32 bytes");
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1) {
    throw std::runtime_error("ECB set-up failed");
  }
  // With padding off, each 16-byte update must yield exactly 16 bytes, which the check below
  // enforces.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes stream;
  // The big-endian counter fills the four bytes after the 12-byte IV, starting at 2. A length of
  // 20 takes blocks 2 and 3 (32 bytes) and is trimmed to 20. A length of 0 encrypts no block.
  for (std::uint32_t counter = 2; stream.size() < length; ++counter) {
    std::uint8_t block[16];
    std::copy(iv.begin(), iv.end(), block);
    block[12] = static_cast<std::uint8_t>(counter >> 24);
    block[13] = static_cast<std::uint8_t>(counter >> 16);
    block[14] = static_cast<std::uint8_t>(counter >> 8);
    block[15] = static_cast<std::uint8_t>(counter);
    std::uint8_t out[16];
    int outLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &outLength, block, 16) != 1 || outLength != 16) {
      throw std::runtime_error("ECB block failed");
    }
    stream.insert(stream.end(), out, out + 16);
  }
  stream.resize(length);
  return stream;
}

// A name of n bytes gives 52 + n bytes: number 4, checksum of the plain name 32, IV 12, length 4,
// then n ciphertext bytes.
Bytes referenceRecord(std::uint32_t number, const std::string& name, const Iv& iv, const Bytes& key) {
  const Bytes plain = bytesOf(name);
  const Bytes stream = nameKeystream(key, iv, plain.size());
  Bytes record;
  pushLe32(record, number);
  const Bytes checksum = sha256(plain);
  record.insert(record.end(), checksum.begin(), checksum.end());
  record.insert(record.end(), iv.begin(), iv.end());
  pushLe32(record, static_cast<std::uint32_t>(plain.size()));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    record.push_back(plain[i] ^ stream[i]);
  }
  return record;
}

} // namespace norvex::daemon::test
