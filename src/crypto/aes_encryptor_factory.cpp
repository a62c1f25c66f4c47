#include "crypto/encryptor_factory.h"
#include "crypto/item_tag.h"

#include "crypto/storage_errors.h"
#include "platform/logging/log.h"
#include "platform/win32/error_codes.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string>

namespace norvex::daemon {

AesEncryptorFactory::AesEncryptorFactory(std::span<const unsigned char> key, EncryptionMethod method,
                                         RandomSource random)
    : key_(key.begin(), key.end()), method_(method), random_(random ? random : &RAND_bytes) {
  if (static_cast<std::size_t>(method) >= keyLengths.size()) {
    throw std::runtime_error("Invalid encryption method");
  }
  if (key_.size() != keyLength(method)) {
    throw std::runtime_error("Invalid key size, expected " + std::to_string(keyLength(method)) + " bytes got " +
                             std::to_string(key_.size()) + "!");
  }
  // Without a key (no encryption) the tags still tell a planted value from one made here by
  // mistake, though anyone could forge them.
  const unsigned char none = 0;
  itemTagKey_ = key_.empty() ? deriveItemTagKey({&none, 1}) : deriveItemTagKey(key_);
}

std::uint64_t AesEncryptorFactory::headerSize() const { return ivLength(method_); }

std::unique_ptr<AESEncryptor> AesEncryptorFactory::engineFor(const AESEncryptor::Bytes& iv) const {
  switch (method_) {
  case EncryptionMethod::AES_CTR_128:
  case EncryptionMethod::AES_CTR_256: return std::make_unique<CTREncryptor>(key_, iv, method_);
  case EncryptionMethod::AES_GCM_256: return std::make_unique<GCMEncryptor>(key_, iv);
  case EncryptionMethod::None: break;
  }
  return std::make_unique<NullEncryptor>(key_, iv);
}

std::unique_ptr<AESEncryptor> AesEncryptorFactory::buildEncryptor(BackingFile& file, StorageHeader* header) const {
  const std::size_t headerLength = ivLength(method_);
  AESEncryptor::Bytes iv(headerLength, 0);
  try {
    const std::int64_t size = file.size();
    // An unknown size must not pass for an empty file: that would overwrite an existing IV.
    if (size < 0) {
      throw std::runtime_error("Size of file unknown");
    }
    const bool writeHeader = static_cast<std::uint64_t>(size) < headerLength;
    if (writeHeader) {
      LOG_VERBOSE << "Setting up new IV for file";
      if (random_(iv.data(), static_cast<int>(headerLength)) != 1) {
        throw RandomFailure();
      }
      // Contents written under an IV that is not stored could never be read back.
      if (file.write(iv.data(), headerLength, 0) != headerLength) {
        throw std::runtime_error("IV header not written");
      }
      // A caller that takes the header record orders the flush against its own data writes.
      if (header == nullptr || method_ == EncryptionMethod::None) {
        file.flush();
      }
    } else if (headerLength > 0) {
      if (file.read(iv.data(), headerLength, 0) != headerLength) {
        throw std::runtime_error("IV header not read");
      }
    }
    if (method_ == EncryptionMethod::None) {
      LOG_WARNING << "AesEncryptorFactory::buildEncryptor No encryption set";
      return std::make_unique<NullEncryptor>(key_, iv);
    }
    auto engine = engineFor(iv);
    if (header != nullptr) {
      *header = StorageHeader{iv, writeHeader};
    }
    return engine;
  } catch (const WindowsSysCall& e) {
    // No room for the IV header of a new file: the open fails as the disk did, so the program
    // learns ENOSPC at once instead of an I/O error at its first write.
    if (e.errorCode == ERROR_DISK_FULL || e.errorCode == ERROR_HANDLE_DISK_FULL) {
      LOG_INFO << "No room for the IV header: " << e.what();
      throw;
    }
    LOG_INFO << "No access to file: " << e.what();
    return std::make_unique<NullEncryptor>(key_, iv);
  } catch (const std::runtime_error& e) {
    LOG_INFO << "No access to file: " << e.what();
    return std::make_unique<NullEncryptor>(key_, iv);
  }
}

} // namespace norvex::daemon
