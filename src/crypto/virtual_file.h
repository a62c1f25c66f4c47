// A file as the driver sees it: plaintext at logical offsets. The same operations as
// BackingFile, shifted past the storage header. One caller at a time per object.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

namespace norvex::daemon {

class VirtualFile {
public:
  virtual ~VirtualFile() = default;

  // Throws WindowsSysCall when the storage size cannot be learned: no guess stands in for it.
  virtual std::uint64_t size() = 0;
  // Returns the plaintext bytes delivered; fewer than asked at the end of the file or when the
  // cipher fails.
  virtual std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  // Returns the plaintext bytes stored; fewer than asked when the cipher or the storage fails.
  virtual std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  virtual BOOL flush() = 0;
  virtual void truncate(std::uint64_t size) = 0;
  // Reserves the storage for a file of `size` bytes (past the header) and keeps the size; nothing
  // when the file is that long already. Throws WindowsSysCall when the disk has no room.
  virtual void reserve(std::uint64_t size) = 0;
};

} // namespace norvex::daemon
