// The driver's file object: plaintext at logical offsets over a storage file that holds the IV
// header and the ciphertext. Transfers go in 64 KiB chunks, each through the file's engine at
// its own logical offset, so consecutive chunks continue one running keystream.
//
// Ownership: owns the backing file (and so the handle) and the engine; the factory must outlive
// it. Threading: one caller at a time (the engine's running stream is shared state).
// Errors: WindowsSysCall from the storage passes through; a NullEncryptor engine makes read and
// write throw std::runtime_error; an offset beyond the largest file offset throws
// std::invalid_argument.
#pragma once

#include "crypto/aes_encryptor.h"
#include "crypto/backing_file.h"
#include "crypto/encryptor_factory.h"
#include "crypto/shared_iv_table.h"
#include "crypto/virtual_file.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace norvex::daemon {

// When the engine is built: at the open, or at the first read or write (an open for attributes
// only then never reads or writes the header).
enum class EngineStart { AtOpen, AtFirstTransfer };

// Durability of a new header: with `ivs`, a header this object writes is not flushed at the open.
// The guarantee kept is that after a power loss no file's data is durable without its IV: bytes
// in the header's own page go to the disk together with it (storage_offsets.h), and before the
// first write that reaches beyond that page the header is flushed, whichever file object of the
// storage file writes (the table remembers the pending header past this object's life). A flush
// of the file makes it durable as well. Without `ivs` the factory flushes the header at once.
class EncryptedFile : public VirtualFile {
public:
  // Takes the backing file, then has the factory build its engine (which writes a new IV header
  // into an empty storage file), at the open or on first use as `start` says. With `ivs`, the
  // file object follows a new IV that another file object of the same storage file writes; `ivs`
  // must outlive it.
  EncryptedFile(const EncryptorFactory& factory, std::unique_ptr<BackingFile> backing, SharedIvTable* ivs = nullptr,
                EngineStart start = EngineStart::AtOpen);

  std::uint64_t size() override;
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) override;
  BOOL flush() override;
  void truncate(std::uint64_t size) override;
  void reserve(std::uint64_t size) override;

private:
  std::uint64_t physical(std::uint64_t logical) const;
  // Builds the engine unless it is built already.
  void startEngine();
  // Rebuilds the engine when another file object wrote a new IV into the storage file.
  void followSharedIv();
  // Flushes a pending header before a write that ends at physical offset `physicalEnd`.
  void orderHeaderBefore(std::uint64_t physicalEnd);

  // Declared in this order so that the engine is destroyed before the storage file closes.
  std::unique_ptr<BackingFile> backing_;
  std::unique_ptr<AESEncryptor> encryptor_;
  std::uint64_t headerSize_;
  const EncryptorFactory& factory_;
  SharedIvTable* ivs_;
  std::optional<FileIdentity> identity_;
  std::shared_ptr<SharedIvTable::Entry> sharedIv_;
  std::uint64_t ivGeneration_ = 0;
  // The table may hold this file's header as not yet durable; asked before writes beyond its page.
  bool headerMaybePending_ = false;
};

} // namespace norvex::daemon
