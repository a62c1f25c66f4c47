#include "crypto/encrypted_file.h"

#include "crypto/storage_errors.h"
#include "crypto/storage_offsets.h"
#include "platform/logging/log.h"

#include <cstdint>
#include <stdexcept>

namespace norvex::daemon {

EncryptedFile::EncryptedFile(const EncryptorFactory& factory, std::unique_ptr<BackingFile> backing, SharedIvTable* ivs,
                             EngineStart start)
    : backing_(std::move(backing)), headerSize_(factory.headerSize()), factory_(factory), ivs_(ivs) {
  if (start == EngineStart::AtOpen) {
    startEngine();
  }
}

void EncryptedFile::startEngine() {
  if (encryptor_) {
    return;
  }
  StorageHeader header;
  encryptor_ = factory_.buildEncryptor(*backing_, ivs_ != nullptr ? &header : nullptr);
  if (ivs_ == nullptr || header.iv.empty()) {
    return; // no table, or an engine that refuses work: nothing to share
  }
  identity_ = backing_->identity();
  if (!identity_) {
    if (header.written) {
      backing_->flush(); // nothing to remember the pending header by
    }
    return;
  }
  sharedIv_ = ivs_->attach(*identity_);
  // The header as this open found or wrote it is the file's IV from now on.
  if (header.written || sharedIv_->generation == 0 || sharedIv_->iv != header.iv) {
    sharedIv_->iv = header.iv;
    ++sharedIv_->generation;
  }
  ivGeneration_ = sharedIv_->generation;
  if (header.written && !ivs_->holdPendingHeader(*identity_)) {
    backing_->flush();
  }
  headerMaybePending_ = ivs_->headerPending(*identity_);
}

void EncryptedFile::followSharedIv() {
  if (sharedIv_ && sharedIv_->generation != ivGeneration_) {
    encryptor_ = factory_.engineFor(sharedIv_->iv);
    ivGeneration_ = sharedIv_->generation;
    // The new header another file object wrote may not be durable yet.
    headerMaybePending_ = ivs_->headerPending(*identity_);
  }
}

void EncryptedFile::orderHeaderBefore(std::uint64_t physicalEnd) {
  if (!headerMaybePending_ || !needsDurableHeader(physicalEnd)) {
    return;
  }
  if (ivs_->headerPending(*identity_)) {
    if (!backing_->flush()) {
      throw WindowsSysCall("Flush file header");
    }
    ivs_->headerDurable(*identity_);
  }
  headerMaybePending_ = false;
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
  startEngine();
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
  startEngine();
  followSharedIv();
  if (length > 0) {
    const std::uint64_t start = physical(offset);
    orderHeaderBefore(length > UINT64_MAX - start ? UINT64_MAX : start + length);
  }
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

BOOL EncryptedFile::flush() {
  const BOOL flushed = backing_->flush();
  if (flushed && identity_) {
    ivs_->headerDurable(*identity_);
    headerMaybePending_ = false;
  }
  return flushed;
}

void EncryptedFile::truncate(std::uint64_t size) { backing_->truncate(physical(size)); }

void EncryptedFile::reserve(std::uint64_t size) { backing_->reserve(physical(size)); }

} // namespace norvex::daemon
