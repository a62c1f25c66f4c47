#include "crypto/encrypted_file.h"

#include "crypto/storage_errors.h"
#include "crypto/storage_offsets.h"
#include "platform/log.h"

#include <stdexcept>

namespace norvex::daemon {

EncryptedFile::EncryptedFile(const EncryptorFactory& factory, std::unique_ptr<BackingFile> backing, SharedIvTable* ivs)
    : backing_(std::move(backing)), headerSize_(factory.headerSize()), factory_(factory) {
  StorageHeader header;
  encryptor_ = factory.buildEncryptor(*backing_, ivs != nullptr ? &header : nullptr);
  if (ivs == nullptr || header.iv.empty()) {
    return; // no table, or an engine that refuses work: nothing to share
  }
  const auto identity = backing_->identity();
  if (!identity) {
    return;
  }
  sharedIv_ = ivs->attach(*identity);
  // The header as this open found or wrote it is the file's IV from now on.
  if (header.written || sharedIv_->generation == 0 || sharedIv_->iv != header.iv) {
    sharedIv_->iv = header.iv;
    ++sharedIv_->generation;
  }
  ivGeneration_ = sharedIv_->generation;
}

void EncryptedFile::followSharedIv() {
  if (sharedIv_ && sharedIv_->generation != ivGeneration_) {
    encryptor_ = factory_.engineFor(sharedIv_->iv);
    ivGeneration_ = sharedIv_->generation;
  }
}

std::uint64_t EncryptedFile::physical(std::uint64_t logical) const {
  const auto offset = physicalOffset(logical, headerSize_);
  if (!offset) {
    throw std::invalid_argument("File offset out of range");
  }
  return *offset;
}

std::uint64_t EncryptedFile::size() {
  const std::int64_t physicalSize = backing_->size();
  // Taken for 0, an unknown size would have a write past it fill the file with zeros from its
  // start, and a truncation that shortens it do nothing.
  if (physicalSize < 0) {
    throw WindowsSysCall("Get file size");
  }
  return logicalSize(physicalSize, headerSize_);
}

std::uint64_t EncryptedFile::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  // On the stack: the data path allocates nothing, and concurrent files never share it.
  followSharedIv();
  unsigned char scratch[encryptedChunkSize];
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t total = 0;
  while (length > 0) {
    const std::uint64_t chunk = nextChunk(length, encryptedChunkSize);
    const std::uint64_t n = backing_->read(scratch, chunk, physical(offset));
    if (n == 0) {
      return total;
    }
    if (!encryptor_->decrypt(out, scratch, n, offset)) {
      LOG_WARNING << "Decryption failed!";
      return total;
    }
    out += n;
    offset += n;
    length -= n;
    total += n;
  }
  return total;
}

std::uint64_t EncryptedFile::write(const void* buffer, std::uint64_t length, std::uint64_t offset) {
  followSharedIv();
  unsigned char scratch[encryptedChunkSize];
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::uint64_t total = 0;
  while (length > 0) {
    const std::uint64_t chunk = nextChunk(length, encryptedChunkSize);
    const std::uint64_t at = physical(offset);
    if (!encryptor_->encrypt(scratch, in, chunk, offset)) {
      LOG_INFO << "Encryption failed!";
      break;
    }
    const std::uint64_t n = backing_->write(scratch, chunk, at);
    in += n;
    offset += n;
    length -= n;
    total += n;
    // The storage took fewer bytes: report the short count rather than retry without end.
    if (n < chunk) {
      break;
    }
  }
  LOG_VERBOSE << "Wrote " << total << " bytes";
  return total;
}

BOOL EncryptedFile::flush() { return backing_->flush(); }

void EncryptedFile::truncate(std::uint64_t size) { backing_->truncate(physical(size)); }

} // namespace norvex::daemon
