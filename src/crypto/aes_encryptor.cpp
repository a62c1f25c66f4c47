#include "crypto/aes_encryptor.h"

#include "crypto/counter_block.h"
#include "platform/logging/log.h"

#include <openssl/evp.h>

#include <climits>
#include <new>
#include <stdexcept>

namespace norvex::daemon {

void AESEncryptor::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

AESEncryptor::AESEncryptor(Key key, Bytes iv, const EVP_CIPHER* cipher)
    : cipher_(cipher), ctx_(EVP_CIPHER_CTX_new()), key_(key), iv_(std::move(iv)) {
  if (!ctx_) {
    throw std::bad_alloc();
  }
}

AESEncryptor::~AESEncryptor() = default;

bool AESEncryptor::encrypt(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset) {
  return doWork(out, in, length, offset, true);
}

bool AESEncryptor::decrypt(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset) {
  return doWork(out, in, length, offset, false);
}

bool AESEncryptor::init(std::uint64_t) { return true; }

bool AESEncryptor::prepare(std::uint64_t, bool) { return true; }

bool AESEncryptor::doWork(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset,
                          bool encrypt) {
  // OpenSSL counts in int; callers transform at most one 64 KiB chunk or one name per call.
  if (length > static_cast<std::size_t>(INT_MAX)) {
    LOG_WARNING << "Transform length too large: " << length;
    return false;
  }
  const int inLength = static_cast<int>(length);
  int outLength = 0;

  if (offset != 0 && offset == position_ && encrypt == encrypting_) {
    const int ok = encrypt ? EVP_EncryptUpdate(ctx_.get(), out, &outLength, in, inLength)
                           : EVP_DecryptUpdate(ctx_.get(), out, &outLength, in, inLength);
    if (ok != 1) {
      LOG_WARNING << (encrypt ? "EVP_EncryptUpdate failed" : "EVP_DecryptUpdate failed");
      return false;
    }
    position_ += static_cast<std::uint64_t>(outLength);
    return true;
  }

  position_ = 0;
  if (!init(offset)) {
    LOG_WARNING << "AESEncryptor::init() failed";
    return false;
  }
  // The cipher is bound once, at the first transform; later set-ups pass no cipher, which keeps
  // the provider's context instead of freeing and fetching it again on every random access.
  const EVP_CIPHER* bind = EVP_CIPHER_CTX_get0_cipher(ctx_.get()) == nullptr ? cipher_ : nullptr;
  const int initialised = encrypt ? EVP_EncryptInit_ex(ctx_.get(), bind, nullptr, key_.data(), iv_.data())
                                  : EVP_DecryptInit_ex(ctx_.get(), bind, nullptr, key_.data(), iv_.data());
  if (initialised != 1) {
    LOG_WARNING << (encrypt ? "EVP_EncryptInit failed" : "EVP_DecryptInit failed");
    return false;
  }
  encrypting_ = encrypt;
  if (!prepare(offset, encrypt)) {
    LOG_WARNING << "AESEncryptor::prepare() failed";
    return false;
  }
  const int updated = encrypt ? EVP_EncryptUpdate(ctx_.get(), out, &outLength, in, inLength)
                              : EVP_DecryptUpdate(ctx_.get(), out, &outLength, in, inLength);
  if (updated != 1) {
    LOG_WARNING << (encrypt ? "EVP_EncryptUpdate failed" : "EVP_DecryptUpdate failed");
    return false;
  }
  position_ = offset + static_cast<std::uint64_t>(outLength);

  int finalLength = 0;
  const int finished = encrypt ? EVP_EncryptFinal_ex(ctx_.get(), out + outLength, &finalLength)
                               : EVP_DecryptFinal_ex(ctx_.get(), out + outLength, &finalLength);
  if (finished != 1) {
    LOG_WARNING << (encrypt ? "EVP_EncryptFinal failed" : "EVP_DecryptFinal failed");
    return false;
  }
  position_ += static_cast<std::uint64_t>(finalLength);
  return true;
}

namespace {

const EVP_CIPHER* ctrCipher(EncryptionMethod method) {
  return method == EncryptionMethod::AES_CTR_128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr();
}

} // namespace

CTREncryptor::CTREncryptor(Key key, Bytes iv, EncryptionMethod method)
    : AESEncryptor(key, std::move(iv), ctrCipher(method)), method_(method) {
  // Another method would leave the counter block with the wrong layout or the cipher reading
  // key bytes that are not there.
  if (method != EncryptionMethod::AES_CTR_128 && method != EncryptionMethod::AES_CTR_256) {
    throw std::runtime_error("CTREncryptor: invalid method");
  }
  if (key.size() != keyLength(method)) {
    throw std::runtime_error("CTREncryptor: invalid key length");
  }
  if (this->iv().size() != ivLength(method)) {
    throw std::runtime_error("CTREncryptor: invalid iv length");
  }
  // The counter grows the IV to a whole block; reserving it here keeps transforms allocation-free.
  this->iv().reserve(ivLength(method) + 8);
}

bool CTREncryptor::init(std::uint64_t offset) {
  Bytes& block = iv();
  block.resize(ivLength(method_) + 8);
  storeBlockIndex(block.data() + ivLength(method_), counterBlockIndex(offset));
  return true;
}

bool CTREncryptor::prepare(std::uint64_t offset, bool encrypt) {
  const std::size_t skip = keystreamSkip(offset);
  if (skip == 0) {
    return true;
  }
  // Running `skip` throw-away bytes through the context consumes exactly that much of the first
  // keystream block, which is all the positioning counter mode needs. The position is not also
  // forced with EVP_CIPHER_CTX_set_num: releases differ in what that call reports on a counter
  // context (3.0.22 refuses it while the stream is already right), and only the bytes count.
  unsigned char scratch[aesBlockSize] = {};
  unsigned char discarded[aesBlockSize];
  int discardedLength = 0;
  const int ok = encrypt ? EVP_EncryptUpdate(context(), discarded, &discardedLength, scratch, static_cast<int>(skip))
                         : EVP_DecryptUpdate(context(), discarded, &discardedLength, scratch, static_cast<int>(skip));
  if (ok != 1) {
    LOG_WARNING << (encrypt ? "EVP_EncryptUpdate failed" : "EVP_DecryptUpdate failed");
    return false;
  }
  return true;
}

GCMEncryptor::GCMEncryptor(Key key, Bytes iv) : AESEncryptor(key, std::move(iv), EVP_aes_256_gcm()) {
  if (key.size() != keyLength(EncryptionMethod::AES_GCM_256)) {
    throw std::runtime_error("GCMEncryptor: invalid key length");
  }
  if (this->iv().size() != ivLength(EncryptionMethod::AES_GCM_256)) {
    throw std::runtime_error("GCMEncryptor: invalid iv length");
  }
}

bool GCMEncryptor::init(std::uint64_t offset) { return offset % aesBlockSize == 0; }

NullEncryptor::NullEncryptor(Key key, Bytes iv) : AESEncryptor(key, std::move(iv), nullptr) {}

bool NullEncryptor::init(std::uint64_t) { throw std::runtime_error("Unable to encrypt data - encryptor not set up"); }

} // namespace norvex::daemon
