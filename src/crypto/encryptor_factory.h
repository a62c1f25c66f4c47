// The volume's content key and method, and the layout of every storage file: an IV header of
// `ivLength(method)` random bytes chosen when the file is first opened empty, then the contents
// in AES counter mode under that IV. The factory builds one engine per opened storage file.
//
// Ownership: engines refer to the factory's key bytes, so the factory outlives every engine and
// encrypted file it served. Threading: immutable once built; buildEncryptor may run for
// different files at the same time.
#pragma once

#include "crypto/aes_encryptor.h"
#include "crypto/backing_file.h"
#include "crypto/encryption_method.h"
#include "platform/secrets/secret_memory.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>

namespace norvex::daemon {

// The IV a storage file's header holds, and whether the open that read it also wrote it. A
// header written for a caller that asked for this record is not yet flushed: that caller makes
// it durable before any data could become durable without it (see EncryptedFile).
struct StorageHeader {
  AESEncryptor::Bytes iv;
  bool written = false;
};

class EncryptorFactory {
public:
  virtual ~EncryptorFactory() = default;
  // The engine for the storage file `file` is open on; may write a new IV header into it. When
  // `header` is given and the engine can work, it receives the IV the engine uses, and a header
  // written now is left unflushed for the caller; without `header` it is flushed here.
  virtual std::unique_ptr<AESEncryptor> buildEncryptor(BackingFile& file, StorageHeader* header = nullptr) const = 0;
  // A fresh engine for a storage file whose header holds `iv` (the bytes of a StorageHeader).
  virtual std::unique_ptr<AESEncryptor> engineFor(const AESEncryptor::Bytes& iv) const = 0;
  // Header bytes at the start of every storage file.
  virtual std::uint64_t headerSize() const = 0;
  // The key of the tags that authenticate items' metadata (item_tag.h), derived from the drive key.
  virtual std::span<const unsigned char> itemTagKey() const = 0;
};

// The random generator could not produce an IV for a new file. Deliberately not a
// std::runtime_error: the open must fail rather than go on with a predictable IV.
class RandomFailure : public std::exception {
public:
  const char* what() const noexcept override { return "Random generator failed to produce an IV"; }
};

class AesEncryptorFactory : public EncryptorFactory {
public:
  // Fills `length` bytes; 1 on success (the contract of RAND_bytes, the default).
  using RandomSource = int (*)(unsigned char* buffer, int length);

  // Throws std::runtime_error "Invalid key size, expected N bytes got M!" when the key's length
  // does not match the method, and "Invalid encryption method" for a value outside the enum.
  // The factory keeps its own copy of `key`, wiped when the factory goes.
  AesEncryptorFactory(std::span<const unsigned char> key, EncryptionMethod method, RandomSource random = nullptr);

  // Never returns null. A header that cannot be read or written gives a NullEncryptor (logged
  // "No access to file: " plus the reason), except on a full disk, which throws the storage's
  // WindowsSysCall (ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL); a failing random generator throws
  // RandomFailure.
  std::unique_ptr<AESEncryptor> buildEncryptor(BackingFile& file, StorageHeader* header = nullptr) const override;
  // A NullEncryptor for the method None.
  std::unique_ptr<AESEncryptor> engineFor(const AESEncryptor::Bytes& iv) const override;
  std::uint64_t headerSize() const override;
  std::span<const unsigned char> itemTagKey() const override { return itemTagKey_; }

private:
  SecretBytes key_;
  SecretBytes itemTagKey_;
  EncryptionMethod method_;
  RandomSource random_;
};

// The factory for a method and its key as hexadecimal text (content digits, see hexToBytes).
// Throws std::runtime_error "buildEncryptorFactory: No encryption mode set", "Encryption key
// contains non-hexadecimal character" or the key-size message.
std::unique_ptr<EncryptorFactory> buildEncryptorFactory(EncryptionMethod method, std::u16string_view keyText);

} // namespace norvex::daemon
