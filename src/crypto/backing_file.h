// A storage file as the system sees it (IV header, then ciphertext), addressed by physical byte
// offsets. Implementations throw WindowsSysCall on a failing system call; `size` and `flush`
// never throw. One caller at a time per object.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

namespace norvex::daemon {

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
};

} // namespace norvex::daemon
