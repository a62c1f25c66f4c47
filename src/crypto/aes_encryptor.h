// Cipher engines: one OpenSSL cipher context bound to one key and one IV, transforming any byte
// range of a stream at its absolute offset. A call whose offset is where the previous call of
// the same direction ended continues the running stream; every other call sets the context up
// afresh, so callers may read and write at random offsets.
//
// Ownership: the key bytes belong to the creator (the encryptor factory or the name codec),
// which must outlive the engine; the engine keeps its own copy of the IV.
// Threading: an engine changes state on every call; one caller at a time.
#pragma once

#include "crypto/encryption_method.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace norvex::daemon {

class AESEncryptor {
public:
  using Bytes = std::vector<unsigned char>;
  // Refers to the creator's key bytes (see Ownership).
  using Key = std::span<const unsigned char>;

  // `cipher` may be null for an engine that never transforms. Throws std::bad_alloc when no
  // cipher context can be created.
  AESEncryptor(Key key, Bytes iv, const EVP_CIPHER* cipher);
  virtual ~AESEncryptor();
  AESEncryptor(const AESEncryptor&) = delete;
  AESEncryptor& operator=(const AESEncryptor&) = delete;

  // Transforms `length` bytes of `in` into `out` (room for `length` bytes; may equal `in`);
  // `offset` is the stream offset of in[0]. Failures return false after a warning; they do not
  // throw, except where the engine refuses to work at all (NullEncryptor).
  bool encrypt(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset);
  bool decrypt(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset);

protected:
  // Called before the context is initialised for a transform starting at `offset`.
  virtual bool init(std::uint64_t offset);
  // Called after the context has been initialised, to position it inside the first block.
  virtual bool prepare(std::uint64_t offset, bool encrypt);

  EVP_CIPHER_CTX* context() const { return ctx_.get(); }
  Bytes& iv() { return iv_; }

private:
  struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };

  bool doWork(unsigned char* out, const unsigned char* in, std::size_t length, std::uint64_t offset, bool encrypt);

  const EVP_CIPHER* cipher_;
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx_;
  Key key_;
  Bytes iv_;
  // Absolute offset of the next byte the running stream would transform; 0: no stream running.
  std::uint64_t position_ = 0;
  // Direction the context was set up for: OpenSSL 3 refuses an update in the other direction.
  bool encrypting_ = true;
};

// AES-128 or AES-256 in counter mode with an 8-byte nonce followed by the big-endian index of
// the 16-byte block. The method must be AES_CTR_128 or AES_CTR_256. Throws std::runtime_error
// on a key or IV whose length does not match the method.
class CTREncryptor : public AESEncryptor {
public:
  CTREncryptor(Key key, Bytes iv, EncryptionMethod method);

protected:
  bool init(std::uint64_t offset) override;
  bool prepare(std::uint64_t offset, bool encrypt) override;

private:
  EncryptionMethod method_;
};

// AES-256-GCM used as a keystream from the start of the stream (no tag is produced or checked);
// encrypting twice with the same key and IV gives the input back. Only block-aligned starts.
// Throws std::runtime_error on a key that is not 32 bytes or an IV that is not 12 bytes.
class GCMEncryptor : public AESEncryptor {
public:
  GCMEncryptor(Key key, Bytes iv);

protected:
  bool init(std::uint64_t offset) override;
};

// Stands in where no usable engine exists: every transform throws std::runtime_error
// "Unable to encrypt data - encryptor not set up".
class NullEncryptor : public AESEncryptor {
public:
  NullEncryptor(Key key, Bytes iv);

protected:
  bool init(std::uint64_t offset) override;
};

} // namespace norvex::daemon
