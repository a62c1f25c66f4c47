#include "crypto/library_self_test.h"

#include "crypto/aes_encryptor.h"
#include "crypto/counter_block.h"
#include "crypto/encryption_method.h"
#include "platform/process/exit_code_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t streamLength = 64; // four blocks: every start inside the first three

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

[[noreturn]] void fail(const std::string& what) {
  throw ExitCodeError(exitCipherLibrary, "The cipher library failed its start-up check: " + what);
}

// AES of one block with no chaining: the primitive every counter mode is built from.
std::array<unsigned char, aesBlockSize> encryptBlock(const Bytes& key, const unsigned char* block) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* ecb = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  std::array<unsigned char, aesBlockSize> out{};
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &length, block, aesBlockSize) != 1 || length != aesBlockSize) {
    fail("AES-ECB");
  }
  return out;
}

// The keystream of a counter mode whose counter block is `prefix` followed by a big-endian
// counter of `counterBytes` bytes starting at `first`.
Bytes counterKeystream(const Bytes& key, const Bytes& prefix, std::size_t counterBytes, std::uint64_t first) {
  Bytes stream;
  for (std::uint64_t index = first; stream.size() < streamLength; ++index) {
    Bytes block = prefix;
    for (std::size_t i = counterBytes; i-- > 0;) {
      block.push_back(static_cast<unsigned char>(index >> (8 * i)));
    }
    const auto encrypted = encryptBlock(key, block.data());
    stream.insert(stream.end(), encrypted.begin(), encrypted.end());
  }
  return stream;
}

Bytes testBytes(std::size_t length, unsigned char seed) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<unsigned char>(seed + 37 * i);
  }
  return out;
}

// Every start offset of the first three blocks, each transform continued by a second call, in
// both directions: the continuation and the positioning inside a block are what a library
// release can move.
void checkCounterEngine(EncryptionMethod method) {
  const Bytes key = testBytes(keyLength(method), 0x11);
  const Bytes nonce = testBytes(ivLength(method), 0x5a);
  const Bytes keystream = counterKeystream(key, nonce, 8, 0);
  const Bytes plain = testBytes(streamLength, 0xc3);
  CTREncryptor engine(key, nonce, method);
  for (std::size_t start = 0; start < 3 * aesBlockSize; ++start) {
    for (const bool encrypt : {true, false}) {
      Bytes out(streamLength - start);
      const std::size_t first = std::min<std::size_t>(5, out.size());
      auto run = [&](std::size_t at, std::size_t length) {
        const auto* in = plain.data() + start + at;
        return encrypt ? engine.encrypt(out.data() + at, in, length, start + at)
                       : engine.decrypt(out.data() + at, in, length, start + at);
      };
      if (!run(0, first) || !run(first, out.size() - first)) {
        fail("AES counter mode refused a transform at offset " + std::to_string(start));
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != (plain[start + i] ^ keystream[start + i])) {
          fail("AES counter mode gave other bytes than the storage format at offset " + std::to_string(start));
        }
      }
    }
  }
}

// Names are encrypted with the GCM keystream: counter mode from IV || 00000002.
void checkGcmKeystream() {
  const Bytes key = testBytes(32, 0x21);
  const Bytes iv = testBytes(12, 0x7e);
  const Bytes keystream = counterKeystream(key, iv, 4, 2);
  const Bytes plain = testBytes(streamLength - 7, 0x44); // not a whole number of blocks
  GCMEncryptor engine(key, iv);
  Bytes out(plain.size());
  if (!engine.encrypt(out.data(), plain.data(), plain.size(), 0)) {
    fail("AES-GCM refused a transform");
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != (plain[i] ^ keystream[i])) {
      fail("AES-GCM gave another keystream than counter mode from the IV");
    }
  }
}

void checkSha256() {
  // The published answer for "abc".
  static const unsigned char expected[SHA256_DIGEST_LENGTH] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  unsigned char digest[SHA256_DIGEST_LENGTH] = {};
  const unsigned char message[] = {'a', 'b', 'c'};
  if (SHA256(message, sizeof message, digest) == nullptr || std::memcmp(digest, expected, sizeof digest) != 0) {
    fail("SHA-256");
  }
}

// A generator that reports success but repeats itself or yields zeros would reuse keystreams.
void checkRandom() {
  unsigned char first[16] = {};
  unsigned char second[16] = {};
  if (RAND_bytes(first, sizeof first) != 1 || RAND_bytes(second, sizeof second) != 1) {
    fail("the random generator reported an error");
  }
  const unsigned char zeros[16] = {};
  if (std::memcmp(first, second, sizeof first) == 0 || std::memcmp(first, zeros, sizeof zeros) == 0) {
    fail("the random generator repeats itself");
  }
}

} // namespace

void verifyCipherLibrary() {
  checkCounterEngine(EncryptionMethod::AES_CTR_128);
  checkCounterEngine(EncryptionMethod::AES_CTR_256);
  checkGcmKeystream();
  checkSha256();
  checkRandom();
}

} // namespace norvex::daemon
