// An in-memory BackingFile for the tests: the bytes, a record of every call, and switches that
// make a call fail (with WindowsSysCall, as the real storage does) or come up short.
#pragma once

#include "crypto/backing_file.h"
#include "crypto/storage_errors.h"
#include "platform/win32/error_codes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace norvex::daemon::test {

struct MemoryFileState {
  std::vector<unsigned char> bytes;
  struct Transfer {
    std::uint64_t length, offset;
    int flushesBefore = 0; // flushes made before this transfer
  };
  std::vector<Transfer> reads, writes;
  int flushes = 0;
  bool failReads = false;
  bool failWrites = false;
  DWORD writeError = ERROR_ACCESS_DENIED; // the error of a failing write
  bool unknownSize = false;
  std::uint64_t writeLimit = ~0ULL; // bytes accepted per write call
  bool closed = false;
  std::uint64_t reserved = 0;           // the largest size reserved
  std::optional<FileIdentity> identity; // none: the storage cannot tell
};

class MemoryFile : public BackingFile {
  // Offsets as the real file takes them: one above the signed range is a negative seek, and a
  // file larger than memory can hold is too large, where the real one fails its write.
  static constexpr std::uint64_t largestFile = std::uint64_t{1} << 40;
  static void seek(std::uint64_t offset, const char* label) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw WindowsSysCall(label, ERROR_NEGATIVE_SEEK);
    }
  }

public:
  explicit MemoryFile(MemoryFileState& state) : s_(state) {}
  ~MemoryFile() override { s_.closed = true; }

  std::int64_t size() override { return s_.unknownSize ? -1 : static_cast<std::int64_t>(s_.bytes.size()); }
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override {
    seek(offset, "Seek file for read");
    s_.reads.push_back({length, offset});
    if (s_.failReads) {
      throw WindowsSysCall("Read from file", ERROR_ACCESS_DENIED);
    }
    if (offset >= s_.bytes.size()) {
      return 0;
    }
    const auto n = std::min<std::uint64_t>(length, s_.bytes.size() - offset);
    std::memcpy(buffer, s_.bytes.data() + offset, n);
    return n;
  }
  std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) override {
    seek(offset, "Seek file for write");
    s_.writes.push_back({length, offset, s_.flushes});
    if (s_.failWrites) {
      throw WindowsSysCall("Write to file", s_.writeError);
    }
    const auto n = std::min(length, s_.writeLimit);
    if (n > largestFile || offset > largestFile - n) {
      throw WindowsSysCall("Write to file", ERROR_FILE_TOO_LARGE);
    }
    if (s_.bytes.size() < offset + n) {
      s_.bytes.resize(offset + n);
    }
    std::memcpy(s_.bytes.data() + offset, buffer, n);
    return n;
  }
  BOOL flush() override {
    ++s_.flushes;
    return TRUE;
  }
  void truncate(std::uint64_t size) override {
    seek(size, "Seek file for truncation");
    if (size > largestFile) {
      throw WindowsSysCall("Truncate file", ERROR_FILE_TOO_LARGE);
    }
    s_.bytes.resize(size);
  }
  void reserve(std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw WindowsSysCall("Reserve file space", ERROR_INVALID_PARAMETER);
    }
    if (size > largestFile) {
      throw WindowsSysCall("Reserve file space", ERROR_FILE_TOO_LARGE);
    }
    s_.reserved = std::max<std::uint64_t>(s_.reserved, size);
  }
  std::optional<FileIdentity> identity() override { return s_.identity; }

private:
  MemoryFileState& s_;
};

} // namespace norvex::daemon::test
