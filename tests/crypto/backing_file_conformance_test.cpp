// One set of cases run against every BackingFile: the in-memory one the crypto tests build on, the
// real one over a file on disk, and the real one over the in-memory system calls. The encrypted
// file's tests only mean something for the disk if the memory file answers as the disk does.
#include "crypto/backing_file.h"
#include "crypto/storage_errors.h"
#include "crypto/windows_handle_file.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/test_doubles/memory_system_calls.h"
#include "platform/win32/windows.h"

#include "handle_folder.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

// The three BackingFile implementations that every conformance case runs against.
enum class Kind { memoryFile, handleOnDisk, handleInMemory };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
  case Kind::memoryFile: return "MemoryFile";
  case Kind::handleOnDisk: return "HandleOnDisk";
  case Kind::handleInMemory: return "HandleInMemory";
  }
  // Reached only for a value outside the three listed enumerators.
  return "Unknown";
}

// An empty file of the kind under test and what it needs to live.
class Subject {
public:
  // For HandleInMemory, `memory_` and `installed_` are set up before openedOn runs, so the open is
  // already made with the in-memory calls installed.
  explicit Subject(Kind kind) {
    switch (kind) {
    case Kind::memoryFile: file_ = std::make_unique<test::MemoryFile>(state_); break;
    case Kind::handleOnDisk:
      file_ = std::make_unique<WindowsHandleFile>(openedOn(folder_.file("data").string()));
      break;
    case Kind::handleInMemory:
      memory_ = std::make_unique<MemorySystemCalls>();
      installed_ = std::make_unique<ScopedSystemCalls>(*memory_);
      file_ = std::make_unique<WindowsHandleFile>(openedOn("/data"));
      break;
    }
  }
  ~Subject() { file_.reset(); } // closed while its system calls are still installed

  BackingFile& file() { return *file_; }

private:
  // Each char is widened to one char16_t. CREATE_NEW fails if the file exists, so every subject
  // starts from a new empty file. EXPECT is used because ASSERT cannot return a value.
  static HANDLE openedOn(const std::string& path) {
    const std::u16string wide(path.begin(), path.end());
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    return handle;
  }

  // Members are destroyed in reverse order: the file goes before the system calls are removed and
  // before its folder, and `state_` outlives the MemoryFile that refers to it.
  test::MemoryFileState state_;
  test::HandleFolder folder_;
  std::unique_ptr<MemorySystemCalls> memory_;
  std::unique_ptr<ScopedSystemCalls> installed_;
  std::unique_ptr<BackingFile> file_;
};

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A short write fails the test. The ASSERT returns only from this helper, and the case goes on.
void put(BackingFile& file, const std::string& text, std::uint64_t offset) {
  ASSERT_EQ(file.write(text.data(), text.size(), offset), text.size());
}

// Reads up to `length` bytes at `offset`: what came back.
Bytes get(BackingFile& file, std::uint64_t length, std::uint64_t offset) {
  // Sized for the request, then shrunk to the count actually read, so reads that stop early or
  // start at or past the end yield fewer bytes or none.
  Bytes bytes(length);
  bytes.resize(file.read(bytes.data(), length, offset));
  return bytes;
}

// The Win32 error a call throws, or ERROR_SUCCESS when it throws nothing.
DWORD thrownError(const std::function<void()>& call) {
  try {
    call();
  } catch (const WindowsSysCall& error) {
    return error.errorCode;
  }
  return ERROR_SUCCESS;
}

struct Case {
  const char* name;
  std::function<void(BackingFile&)> check;
};

// 2^63 is the smallest offset that does not fit in a signed 64-bit integer.
constexpr std::uint64_t aboveSignedRange = std::uint64_t{1} << 63;

const Case cases[] = {
    {"a new file is empty",
     [](BackingFile& f) {
       EXPECT_EQ(f.size(), 0);
       EXPECT_EQ(get(f, 4, 0), Bytes{});
     }},
    {"bytes read back where they were written; a read ends at the end",
     [](BackingFile& f) {
       put(f, "abcdef", 0);
       put(f, "XY", 2);
       EXPECT_EQ(get(f, 6, 0), bytesOf("abXYef"));
       // Reading 10 bytes at offset 4 of a 6-byte file returns the 2 remaining bytes. Reading at
       // the end or far past it returns nothing and raises no error.
       EXPECT_EQ(get(f, 10, 4), bytesOf("ef"));
       EXPECT_EQ(get(f, 3, 6), Bytes{});
       EXPECT_EQ(get(f, 3, 1000), Bytes{});
       EXPECT_EQ(f.size(), 6);
     }},
    {"a write past the end leaves zeros before it",
     [](BackingFile& f) {
       put(f, "ab", 0);
       put(f, "z", 5);
       EXPECT_EQ(f.size(), 6);
       EXPECT_EQ(get(f, 6, 0), Bytes({'a', 'b', 0, 0, 0, 'z'}));
     }},
    {"truncation cuts and grows with zeros",
     [](BackingFile& f) {
       put(f, "abcdef", 0);
       f.truncate(2);
       EXPECT_EQ(f.size(), 2);
       f.truncate(4);
       EXPECT_EQ(get(f, 8, 0), Bytes({'a', 'b', 0, 0}));
       f.truncate(0);
       EXPECT_EQ(f.size(), 0);
     }},
    {"a reservation keeps the size and the bytes, and never cuts a longer file",
     [](BackingFile& f) {
       put(f, "abcdef", 0);
       f.reserve(1 << 20);
       EXPECT_EQ(f.size(), 6);
       f.reserve(2);
       EXPECT_EQ(get(f, 8, 0), bytesOf("abcdef"));
       put(f, "z", 9);
       // The reservation exposes no bytes: after the write at 9, bytes 6 to 8 read as zero. A
       // reservation of 2^63 throws ERROR_INVALID_PARAMETER rather than the seek error, and leaves
       // the size at 10.
       EXPECT_EQ(get(f, 10, 0), Bytes({'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 'z'}));
       EXPECT_EQ(thrownError([&] { f.reserve(aboveSignedRange); }), ERROR_INVALID_PARAMETER);
       EXPECT_EQ(f.size(), 10);
     }},
    {"a flush succeeds and changes nothing",
     [](BackingFile& f) {
       put(f, "abc", 0);
       EXPECT_NE(f.flush(), FALSE);
       EXPECT_EQ(get(f, 3, 0), bytesOf("abc"));
     }},
    {"an offset above the signed range is refused, and nothing changes",
     [](BackingFile& f) {
       put(f, "abc", 0);
       char byte = 0;
       EXPECT_EQ(thrownError([&] { f.read(&byte, 1, aboveSignedRange); }), ERROR_NEGATIVE_SEEK);
       EXPECT_EQ(thrownError([&] { f.write("x", 1, aboveSignedRange); }), ERROR_NEGATIVE_SEEK);
       // The largest 64-bit value is refused like 2^63, and none of the four refused calls changes
       // the 3 stored bytes.
       EXPECT_EQ(thrownError([&] { f.write("x", 1, std::numeric_limits<std::uint64_t>::max()); }), ERROR_NEGATIVE_SEEK);
       EXPECT_EQ(thrownError([&] { f.truncate(aboveSignedRange); }), ERROR_NEGATIVE_SEEK);
       EXPECT_EQ(get(f, 8, 0), bytesOf("abc"));
     }},
    {"the identity, when known, holds through writes and truncation",
     [](BackingFile& f) {
       // Some kinds may report no identity; an empty optional before and after still compares
       // equal.
       const std::optional<FileIdentity> before = f.identity();
       put(f, "abc", 0);
       f.truncate(1);
       EXPECT_EQ(f.identity(), before);
     }},
};

class BackingFileConformance : public ::testing::TestWithParam<Kind> {};

// Each case gets a fresh Subject, so cases share no bytes, and SCOPED_TRACE labels failures with
// the case name.
TEST_P(BackingFileConformance, EveryCase) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subject subject(GetParam());
    c.check(subject.file());
  }
}

// Runs the same table once for each BackingFile kind, named by kindName.
INSTANTIATE_TEST_SUITE_P(EveryBackingFile, BackingFileConformance,
                         ::testing::Values(Kind::memoryFile, Kind::handleOnDisk, Kind::handleInMemory), kindName);

} // namespace
} // namespace norvex::daemon
