// A storage file as the system sees it (IV header, then ciphertext), addressed by physical byte
// offsets. Implementations throw WindowsSysCall on a failing system call; `size` and `flush`
// never throw. One caller at a time per object.
#pragma once

#include "platform/win32/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace norvex::daemon {

// Which storage file a handle is open on: the same for every handle of one file, for as long as
// any of them is open (the file system does not reuse an inode that is still open).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return std::hash<std::uint64_t>{}(id.index) ^ (std::hash<std::uint64_t>{}(id.volume) << 1);
  }
};

class BackingFile {
public:
  virtual ~BackingFile() = default;

  // The size in bytes; negative when the system cannot tell it.
  virtual std::int64_t size() = 0;
  // Reads up to `length` bytes at `offset`; fewer at the end of the file, 0 at or past it.
  virtual std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  // Writes `length` bytes at `offset`, extending the file as needed; returns the bytes written.
  virtual std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  // Pushes buffered data to the disk; nonzero on success.
  virtual BOOL flush() = 0;
  // Makes the file exactly `size` bytes long, cutting or extending it.
  virtual void truncate(std::uint64_t size) = 0;
  // Reserves disk space for the file up to `size` bytes and leaves its size and bytes alone;
  // nothing when the file is that long already. A full disk throws (ERROR_DISK_FULL).
  virtual void reserve(std::uint64_t size) = 0;
  // The file this is open on; empty when the system cannot tell (or for files of no volume).
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
};

} // namespace norvex::daemon
