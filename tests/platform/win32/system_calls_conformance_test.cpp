// One set of cases run against every implementation of the system-call seam: the kernel's calls in
// a temporary folder, the in-memory ones, and each of them through the fault injector with nothing
// armed. Whatever the storage side may meet (a miss, a clash, a read past the end) must come back
// the same from all of them, or a test over memory proves nothing about the disk.
#include "platform/win32/system_calls.h"
#include "platform/win32/test_doubles/fault_injector.h"
#include "platform/win32/test_doubles/memory_system_calls.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <vector>

namespace norvex::daemon {
namespace {

enum class Backend { real, memory, injectorOverReal, injectorOverMemory };

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
  case Backend::real: return "Real";
  case Backend::memory: return "Memory";
  case Backend::injectorOverReal: return "InjectorOverReal";
  case Backend::injectorOverMemory: return "InjectorOverMemory";
  }
  return "Unknown";
}

// What Subject::contents gives for a file it cannot open. Appended rather than added: GCC 12 at
// -O3 warns of an overlapping copy in a literal plus a string.
std::string missing(int error) { return std::string("<errno ").append(std::to_string(error)).append(">"); }

// The path through which the system reaches the item a descriptor is open on.
std::string descriptorLink(int fd) { return std::string("/proc/self/fd/").append(std::to_string(fd)); }

// The calls under test and a folder of their own to work in, open as `base`.
class Subject {
public:
  // Builds the chosen stack bottom-up: pick the bottom layer (the kernel's calls, or a fresh
  // in-memory store), wrap it in the fault injector when asked, then open the work folder through
  // whatever ends up on top. The base is opened through the top layer, so even that first call
  // goes through the injector.
  explicit Subject(Backend backend) {
    const bool overMemory = backend == Backend::memory || backend == Backend::injectorOverMemory;
    // The default bottom layer; it is replaced only for the two memory backends.
    SystemCalls* below = &realSystemCalls();
    if (overMemory) {
      memory_ = std::make_unique<MemorySystemCalls>();
      // The in-memory store needs the folder made before the open below can find it. For the real
      // backends, the temporary folder already exists on disk.
      memory_->makeFolders("/work");
      folder_ = "/work";
      below = memory_.get();
    } else {
      temp_ = std::make_unique<test::TempFolder>("norvex-calls");
      folder_ = temp_->path().string();
    }
    if (backend == Backend::injectorOverReal || backend == Backend::injectorOverMemory) {
      // The injector wraps whichever layer `below` points at, so it must be built before `below`
      // is moved up to it.
      injector_ = std::make_unique<FaultInjector>(*below);
      injector_->watch(); // counts every call, fails none
      below = injector_.get();
    }
    calls_ = below;
    // O_PATH gives a handle that only names things relative to it, which is all every *at call
    // here needs. On failure `base_` stays negative with errno set, and the fixture's SetUp or the
    // error-case loop stops on that.
    base_ = calls_->open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  // The destructor body runs before the members are destroyed (injector_, then memory_, then
  // temp_, in reverse order). So the base is closed through the full stack while every layer still
  // exists.
  ~Subject() {
    if (base_ >= 0) {
      calls_->close(base_);
    }
  }

  // The top of the stack: the injector when there is one, otherwise the bare implementation.
  SystemCalls& calls() { return *calls_; }
  int base() const { return base_; }
  // For the calls that take a whole path and no directory descriptor (the extended attribute calls
  // and chmod), this joins the work folder and the name.
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  bool overMemory() const { return memory_ != nullptr; }

  // 0 on success, else the errno of the call.
  static int outcome(long result) { return result < 0 ? errno : 0; }

  // Creates with O_EXCL, so an existing name gives EEXIST instead of overwriting. Returns 0 or an
  // errno. The 0600 mode is what the status test later reads back as the file's permission bits.
  int make(const std::string& name, const std::string& contents) {
    const int fd = calls_->openat(base_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      return errno;
    }
    const ssize_t put = calls_->pwrite(fd, contents.data(), contents.size(), 0);
    // Captures the error before the close below can change errno. A short write sets no errno, so
    // it is reported as EIO. For example, writing "abc" with 3 bytes put gives 0; with 2 bytes put
    // it gives EIO; with -1 it gives the write's errno.
    const int error = put == static_cast<ssize_t>(contents.size()) ? 0 : put < 0 ? errno : EIO;
    calls_->close(fd);
    return error;
  }
  int makeFolder(const std::string& name) { return outcome(calls_->mkdirat(base_, name.c_str(), 0700)); }
  // The whole file, or "<errno N>" when it cannot be read.
  std::string contents(const std::string& name) {
    // When the open fails, the result comes from `missing`, so a test can compare it with
    // missing(ENOENT) for a name that should be gone.
    const int fd = calls_->openat(base_, name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
      return missing(errno);
    }
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    // Reads 256 bytes at a time until the end (0) or an error (negative). A longer file therefore
    // takes several reads through the descriptor's own position. An empty file gives "".
    while ((got = calls_->read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    calls_->close(fd);
    // A read failure gets a text of its own, so it can't be mistaken for the file's contents or
    // for a failed open.
    return got < 0 ? "<read failed>" : text;
  }
  // Returns the descriptor, or -1 with errno. The 0600 mode matters only when `flags` holds
  // O_CREAT.
  int open(const std::string& name, int flags) { return calls_->openat(base_, name.c_str(), flags | O_CLOEXEC, 0600); }
  struct statx status(const std::string& name) {
    struct statx status {};
    // Preset to all ones, so a statx that fails and leaves the struct untouched can't pass a check
    // for size 0 or 2.
    status.stx_size = ~0ULL;
    if (calls_->statx(base_, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
      // This records the failure but still returns the struct. The test goes on, and its own check
      // on the returned fields fails too.
      ADD_FAILURE() << "statx " << name << ": errno " << errno;
    }
    return status;
  }
  // Whether user extended attributes can be kept in this folder.
  bool keepsAttributes() {
    // If the probe can't be created, the answer is "no", and the tests that need attributes skip
    // themselves.
    if (make(".probe", "") != 0) {
      return false;
    }
    const bool kept = calls_->setxattr(path(".probe").c_str(), "user.norvex.probe", "1", 1, 0, true) == 0;
    // The probe is removed whatever the outcome, so its name is free for the next call and it
    // never shows up in listings.
    calls_->unlinkat(base_, ".probe", 0);
    return kept;
  }

private:
  // Held only by the real-disk backends. Destroying it removes the folder.
  std::unique_ptr<test::TempFolder> temp_;
  // Held only by the two memory backends.
  std::unique_ptr<MemorySystemCalls> memory_;
  // Held only by the two injector backends.
  std::unique_ptr<FaultInjector> injector_;
  // Not owned. It points into one of the three members above or at the kernel's calls.
  SystemCalls* calls_ = nullptr;
  std::string folder_;
  // Stays -1 until the constructor's open succeeds. The destructor closes it only if that open
  // worked.
  int base_ = -1;
};

// Each test gets one Subject, built from its parameter during member initialisation, which runs
// before SetUp.
class SystemCallsConformance : public ::testing::TestWithParam<Backend> {
protected:
  // A fatal assertion in SetUp keeps the test body from running, so no body ever uses a base that
  // failed to open.
  void SetUp() override { ASSERT_GE(subject.base(), 0) << "errno " << errno; }
  Subject subject{GetParam()};
};

// One miss or clash each: the setup that makes it, the call, and the errno Linux gives.
struct ErrorCase {
  const char* name;
  std::function<void(Subject&)> setup;
  // Returns long so both int results (open, mkdir) and ssize_t results (pread, getdents64) fit.
  // Failure is -1 with errno.
  std::function<long(Subject&)> call;
  // The errno Linux sets for this case. It is also printed as text on a mismatch.
  int error;
};

// The shared setup: a file "file" holding "abc" and an empty folder "folder". A fatal assertion
// here returns only from this helper, so the case's call still runs; the failure is still
// recorded.
void fileAndFolder(Subject& s) {
  ASSERT_EQ(s.make("file", "abc"), 0);
  ASSERT_EQ(s.makeFolder("folder"), 0);
}

long openBeneath(Subject& s, const char* path) {
  // Zero-initialised, so `mode` is 0. Any unset field of open_how must be zero for openat2 to
  // accept it.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  // RESOLVE_BENEATH refuses any path that starts absolute or climbs above the base with "..",
  // giving EXDEV. The other two flags also refuse symbolic links and /proc-style links along the
  // way.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // Passing the struct's size tells openat2 which layout of open_how is being handed in.
  return s.calls().openat2(s.base(), path, &how, sizeof how);
}

// Runs `call` on a descriptor of `name` opened with `flags`, closing it after.
long onDescriptor(Subject& s, const char* name, int flags, const std::function<long(int)>& call) {
  const int fd = s.open(name, flags);
  if (fd < 0) {
    // When the open fails, the call never runs. The -1 carries the open's errno, which then
    // differs from the case's expected errno, so the failure shows.
    return -1;
  }
  const long result = call(fd);
  // Saved and restored around the close, so the close can't change the errno the case is checked
  // on.
  const int error = errno;
  s.calls().close(fd);
  errno = error;
  return result;
}

// Each row runs on its own fresh Subject, so rows can't see each other's files and their order
// doesn't matter. The row names double as trace labels when a check fails.
const ErrorCase errorCases[] = {
    {"open of a missing name", fileAndFolder, [](Subject& s) { return s.open("missing", O_RDONLY); }, ENOENT},
    {"exclusive create of an existing file", fileAndFolder,
     [](Subject& s) { return s.open("file", O_WRONLY | O_CREAT | O_EXCL); }, EEXIST},
    {"exclusive create over a folder", fileAndFolder,
     [](Subject& s) { return s.open("folder", O_WRONLY | O_CREAT | O_EXCL); }, EEXIST},
    {"a path through a file", fileAndFolder, [](Subject& s) { return s.open("file/inner", O_RDONLY); }, ENOTDIR},
    {"a file with a trailing slash", fileAndFolder, [](Subject& s) { return s.open("file/", O_RDONLY); }, ENOTDIR},
    {"O_DIRECTORY on a file", fileAndFolder, [](Subject& s) { return s.open("file", O_RDONLY | O_DIRECTORY); },
     ENOTDIR},
    {"O_PATH | O_DIRECTORY on a file", fileAndFolder, [](Subject& s) { return s.open("file", O_PATH | O_DIRECTORY); },
     ENOTDIR},
    {"a folder opened for writing", fileAndFolder, [](Subject& s) { return s.open("folder", O_RDWR); }, EISDIR},
    {"create in a missing folder", fileAndFolder,
     [](Subject& s) { return s.open("missing/new", O_WRONLY | O_CREAT | O_EXCL); }, ENOENT},
    {"mkdir of an existing folder", fileAndFolder,
     [](Subject& s) { return s.calls().mkdirat(s.base(), "folder", 0700); }, EEXIST},
    {"mkdir over a file", fileAndFolder, [](Subject& s) { return s.calls().mkdirat(s.base(), "file", 0700); }, EEXIST},
    {"mkdir in a missing folder", fileAndFolder,
     [](Subject& s) { return s.calls().mkdirat(s.base(), "missing/new", 0700); }, ENOENT},
    {"rmdir of a folder with an entry",
     [](Subject& s) {
       fileAndFolder(s);
       // One entry is enough to make "folder" non-empty for rmdir.
       ASSERT_EQ(s.make("folder/inner", ""), 0);
     },
     [](Subject& s) { return s.calls().unlinkat(s.base(), "folder", AT_REMOVEDIR); }, ENOTEMPTY},
    {"rmdir of a file", fileAndFolder, [](Subject& s) { return s.calls().unlinkat(s.base(), "file", AT_REMOVEDIR); },
     ENOTDIR},
    {"unlink of a folder", fileAndFolder, [](Subject& s) { return s.calls().unlinkat(s.base(), "folder", 0); }, EISDIR},
    {"unlink of a missing name", fileAndFolder, [](Subject& s) { return s.calls().unlinkat(s.base(), "missing", 0); },
     ENOENT},
    {"rename of a missing name", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "missing", s.base(), "other", 0); }, ENOENT},
    {"no-replace rename onto an existing file",
     [](Subject& s) {
       fileAndFolder(s);
       // A second existing file, so the rename target is taken.
       ASSERT_EQ(s.make("other", "x"), 0);
     },
     [](Subject& s) { return s.calls().renameat2(s.base(), "file", s.base(), "other", RENAME_NOREPLACE); }, EEXIST},
    {"no-replace rename onto itself", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "file", s.base(), "file", RENAME_NOREPLACE); }, EEXIST},
    {"rename of a folder onto a file", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "folder", s.base(), "file", 0); }, ENOTDIR},
    {"rename of a file onto a folder", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "file", s.base(), "folder", 0); }, EISDIR},
    {"rename of a folder into itself", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "folder", s.base(), "folder/inner", 0); }, EINVAL},
    {"rename onto a folder with an entry",
     [](Subject& s) {
       fileAndFolder(s);
       // The target folder gets an entry, so it can't be replaced the way an empty one can.
       ASSERT_EQ(s.makeFolder("other"), 0);
       ASSERT_EQ(s.make("other/inner", ""), 0);
     },
     [](Subject& s) { return s.calls().renameat2(s.base(), "folder", s.base(), "other", 0); }, ENOTEMPTY},
    {"exchange with a missing name", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "file", s.base(), "missing", RENAME_EXCHANGE); }, ENOENT},
    {"exchange of a folder with an item inside it",
     [](Subject& s) {
       fileAndFolder(s);
       ASSERT_EQ(s.make("folder/inner", ""), 0);
     },
     [](Subject& s) { return s.calls().renameat2(s.base(), "folder", s.base(), "folder/inner", RENAME_EXCHANGE); },
     EINVAL},
    {"rename into a missing folder", fileAndFolder,
     [](Subject& s) { return s.calls().renameat2(s.base(), "file", s.base(), "missing/file", 0); }, ENOENT},
    {"link of a folder", fileAndFolder,
     [](Subject& s) { return s.calls().linkat(s.base(), "folder", s.base(), "other"); }, EPERM},
    {"link onto an existing name", fileAndFolder,
     [](Subject& s) { return s.calls().linkat(s.base(), "file", s.base(), "folder"); }, EEXIST},
    {"link of a missing name", fileAndFolder,
     [](Subject& s) { return s.calls().linkat(s.base(), "missing", s.base(), "other"); }, ENOENT},
    {"link into a missing folder", fileAndFolder,
     [](Subject& s) { return s.calls().linkat(s.base(), "file", s.base(), "missing/other"); }, ENOENT},
    {"beneath, a way up", fileAndFolder, [](Subject& s) { return openBeneath(s, "folder/../../x"); }, EXDEV},
    {"beneath, an absolute path", fileAndFolder, [](Subject& s) { return openBeneath(s, "/etc"); }, EXDEV},
    {"beneath, a missing name", fileAndFolder, [](Subject& s) { return openBeneath(s, "folder/missing"); }, ENOENT},
    {"status of a missing name", fileAndFolder,
     [](Subject& s) {
       struct stat status {};
       return s.calls().fstatat(s.base(), "missing", &status, AT_SYMLINK_NOFOLLOW);
     },
     ENOENT},
    {"read through a path-only descriptor", fileAndFolder,
     [](Subject& s) {
       // An O_PATH descriptor opens successfully, but it allows no I/O, so the read itself is the
       // call that fails.
       return onDescriptor(s, "file", O_PATH, [&](int fd) {
         char byte = 0;
         return s.calls().pread(fd, &byte, 1, 0);
       });
     },
     EBADF},
    {"write through a read-only descriptor", fileAndFolder,
     [](Subject& s) {
       // Writing one byte through a descriptor opened read-only.
       return onDescriptor(s, "file", O_RDONLY, [&](int fd) { return s.calls().pwrite(fd, "x", 1, 0); });
     },
     EBADF},
    {"read of a folder", fileAndFolder,
     [](Subject& s) {
       // A folder opens read-only without trouble; only reading bytes from it fails.
       return onDescriptor(s, "folder", O_RDONLY | O_DIRECTORY, [&](int fd) {
         char byte = 0;
         return s.calls().read(fd, &byte, 1);
       });
     },
     EISDIR},
    {"truncate through a read-only descriptor", fileAndFolder,
     [](Subject& s) { return onDescriptor(s, "file", O_RDONLY, [&](int fd) { return s.calls().ftruncate(fd, 0); }); },
     EINVAL},
    {"a negative read offset", fileAndFolder,
     [](Subject& s) {
       return onDescriptor(s, "file", O_RDONLY, [&](int fd) {
         char byte = 0;
         return s.calls().pread(fd, &byte, 1, -1);
       });
     },
     EINVAL},
    {"sync through a path-only descriptor", fileAndFolder,
     [](Subject& s) { return onDescriptor(s, "file", O_PATH, [&](int fd) { return s.calls().fsync(fd); }); }, EBADF},
    {"listing of a file", fileAndFolder,
     [](Subject& s) {
       return onDescriptor(s, "file", O_RDONLY, [&](int fd) {
         // getdents64 fills the buffer with dirent64 records whose 64-bit fields want 8-byte
         // alignment. A regular file is refused before anything is written.
         alignas(8) char buffer[1024];
         return s.calls().getdents64(fd, buffer, sizeof buffer);
       });
     },
     ENOTDIR},
    {"mode change through a path-only descriptor", fileAndFolder,
     [](Subject& s) { return onDescriptor(s, "file", O_PATH, [&](int fd) { return s.calls().fchmod(fd, 0600); }); },
     EBADF},
    {"close of no descriptor", fileAndFolder, [](Subject& s) { return s.calls().close(-1); }, EBADF},
};

// Runs every row of the table against a fresh stack of this test's backend.
TEST_P(SystemCallsConformance, MissesAndClashesGiveLinuxErrors) {
  for (const ErrorCase& c : errorCases) {
    SCOPED_TRACE(c.name);
    // A fresh Subject per row gives each case an empty folder. Otherwise the fileAndFolder of the
    // second row would meet the "file" left by the first and fail with EEXIST.
    Subject fresh(GetParam());
    // A fatal failure here ends the whole test, so the rows after it are not run.
    ASSERT_GE(fresh.base(), 0);
    c.setup(fresh);
    // Cleared first, so a call that returns -1 without setting errno shows 0 instead of a leftover
    // value.
    errno = 0;
    const long result = c.call(fresh);
    EXPECT_EQ(result, -1);
    // errno is checked only for a negative result. A call that wrongly succeeds shows 0 here,
    // besides failing the check above.
    EXPECT_EQ(result < 0 ? errno : 0, c.error) << std::strerror(c.error) << " expected";
  }
}

// Checks positioned and unpositioned I/O on one descriptor. pread and pwrite leave the
// descriptor's position alone, so the later read and write start at 0.
TEST_P(SystemCallsConformance, ReadsAndWritesAtOffsets) {
  const int fd = subject.open("data", O_RDWR | O_CREAT | O_EXCL);
  ASSERT_GE(fd, 0);
  SystemCalls& calls = subject.calls();
  EXPECT_EQ(calls.pwrite(fd, "hello", 5, 0), 5);
  EXPECT_EQ(calls.pwrite(fd, "XY", 2, 8), 2); // past the end: a hole of zeros before it
  char buffer[16] = {};
  // After the two writes the file holds 10 bytes: "hello" at 0..4, zeros at 5..7 and "XY" at 8..9.
  // Asking for 16 gives 10.
  EXPECT_EQ(calls.pread(fd, buffer, sizeof buffer, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), std::string("hello\0\0\0XY", 10));
  EXPECT_EQ(calls.pread(fd, buffer, 4, 7), 3); // across the end: what there is
  // At the end and far past it, a read gives 0 and not an error.
  EXPECT_EQ(calls.pread(fd, buffer, 4, 10), 0);
  EXPECT_EQ(calls.pread(fd, buffer, 4, 100), 0);
  EXPECT_EQ(calls.pwrite(fd, "", 0, 50), 0); // writing nothing grows nothing
  // The descriptor's own position: reads and writes go on from where the last one ended.
  EXPECT_EQ(calls.read(fd, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(calls.write(fd, "LO", 2), 2);
  EXPECT_EQ(calls.read(fd, buffer, 16), 5);
  EXPECT_EQ(calls.read(fd, buffer, 16), 0);
  struct stat status {};
  ASSERT_EQ(calls.fstat(fd, &status), 0);
  // Still 10. Neither the empty write at offset 50 nor the overwrite changed the size.
  EXPECT_EQ(status.st_size, 10);
  EXPECT_EQ(calls.fsync(fd), 0);
  calls.close(fd);
  EXPECT_EQ(subject.contents("data"), std::string("helLO\0\0\0XY", 10));

  // Appending writes land at the end, a positioned one too, as Linux has it.
  const int appending = subject.open("data", O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  EXPECT_EQ(calls.write(appending, "1", 1), 1);
  // With O_APPEND, Linux ignores the offset of a positioned write. The "2" lands after the "1", at
  // byte 11, and the size is 12.
  EXPECT_EQ(calls.pwrite(appending, "2", 1, 0), 1);
  calls.close(appending);
  EXPECT_EQ(subject.contents("data"), std::string("helLO\0\0\0XY12", 12));

  // O_TRUNC empties an existing file.
  const int truncating = subject.open("data", O_WRONLY | O_TRUNC);
  ASSERT_GE(truncating, 0);
  calls.close(truncating);
  EXPECT_EQ(subject.status("data").stx_size, 0u);
}

// Cutting "abcdef" to 2 leaves "ab". Growing to 5 adds three zero bytes. The -1 request fails with
// EINVAL and leaves the size at 5.
TEST_P(SystemCallsConformance, TruncationCutsAndGrowsWithZeros) {
  ASSERT_EQ(subject.make("data", "abcdef"), 0);
  const int fd = subject.open("data", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(subject.calls().ftruncate(fd, 2), 0);
  EXPECT_EQ(subject.status("data").stx_size, 2u);
  EXPECT_EQ(subject.calls().ftruncate(fd, 5), 0);
  EXPECT_EQ(subject.status("data").stx_size, 5u);
  EXPECT_EQ(subject.calls().ftruncate(fd, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  subject.calls().close(fd);
  EXPECT_EQ(subject.contents("data"), std::string("ab\0\0\0", 5));
}

TEST_P(SystemCallsConformance, AllocationKeepsTheSizeOrGrowsWithZeros) {
  ASSERT_EQ(subject.make("data", "abc"), 0);
  SystemCalls& calls = subject.calls();
  const int fd = subject.open("data", O_RDWR);
  ASSERT_GE(fd, 0);
  // KEEP_SIZE reserves 1 MiB (1048576 bytes) without changing the reported size of 3.
  EXPECT_EQ(calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20), 0);
  EXPECT_EQ(subject.status("data").stx_size, 3u);
  // With mode 0, offset 2 and length 4 reach byte 6, past the old size of 3. The size grows to 6,
  // and bytes 3..5 read as zeros.
  EXPECT_EQ(calls.fallocate(fd, 0, 2, 4), 0);
  EXPECT_EQ(subject.status("data").stx_size, 6u);
  // A zero length is refused with EINVAL whatever the offset.
  EXPECT_EQ(calls.fallocate(fd, 0, 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  calls.close(fd);
  EXPECT_EQ(subject.contents("data"), std::string("abc\0\0\0", 6));
  const int reading = subject.open("data", O_RDONLY);
  ASSERT_GE(reading, 0);
  // A descriptor not open for writing is refused with EBADF, even when the size would not change.
  EXPECT_EQ(calls.fallocate(reading, FALLOC_FL_KEEP_SIZE, 0, 100), -1);
  EXPECT_EQ(errno, EBADF);
  calls.close(reading);
}

// Three renames of one item. It replaces "b", then renames onto itself (allowed when no flag is
// given, unlike the NOREPLACE row of the table), then moves into "folder" as "c", where NOREPLACE
// succeeds because "c" is free.
TEST_P(SystemCallsConformance, RenameReplacesMovesAndLeavesItselfAlone) {
  ASSERT_EQ(subject.make("a", "first"), 0);
  ASSERT_EQ(subject.make("b", "second"), 0);
  ASSERT_EQ(subject.makeFolder("folder"), 0);
  // Recorded before the rename, so the check below can tell a moved item from a new one with the
  // same contents.
  const std::uint64_t inode = subject.status("a").stx_ino;
  SystemCalls& calls = subject.calls();
  EXPECT_EQ(calls.renameat2(subject.base(), "a", subject.base(), "b", 0), 0);
  EXPECT_EQ(subject.contents("b"), "first");
  EXPECT_EQ(subject.contents("a"), missing(ENOENT));
  EXPECT_EQ(subject.status("b").stx_ino, inode); // the item moved, not a copy
  EXPECT_EQ(calls.renameat2(subject.base(), "b", subject.base(), "b", 0), 0);
  EXPECT_EQ(subject.contents("b"), "first");
  EXPECT_EQ(calls.renameat2(subject.base(), "b", subject.base(), "folder/c", RENAME_NOREPLACE), 0);
  EXPECT_EQ(subject.contents("folder/c"), "first");
  // A folder moves with what it holds; an empty folder may be replaced by one.
  ASSERT_EQ(subject.makeFolder("empty"), 0);
  // "folder" holds "c", and "empty" has nothing in it, so the replace is allowed. Afterwards "c"
  // is reached under the new name.
  EXPECT_EQ(calls.renameat2(subject.base(), "folder", subject.base(), "empty", 0), 0);
  EXPECT_EQ(subject.contents("empty/c"), "first");
}

// A chain of exchanges. After the first, "a" holds "second" and "b" is the original "a" (inode
// kept). Then "b" and the empty "other" swap, so "other" is that file and "b" a folder. Then
// "folder" and the empty "b" swap, so "b" holds "inner". Last, "a" and "b/inner" swap across
// folders.
TEST_P(SystemCallsConformance, AnExchangeSwapsTwoItemsOfAnyKind) {
  ASSERT_EQ(subject.make("a", "first"), 0);
  ASSERT_EQ(subject.make("b", "second"), 0);
  ASSERT_EQ(subject.makeFolder("folder"), 0);
  ASSERT_EQ(subject.make("folder/inner", "held"), 0);
  ASSERT_EQ(subject.makeFolder("other"), 0);
  SystemCalls& calls = subject.calls();
  const std::uint64_t inode = subject.status("a").stx_ino;
  EXPECT_EQ(calls.renameat2(subject.base(), "a", subject.base(), "b", RENAME_EXCHANGE), 0);
  EXPECT_EQ(subject.contents("a"), "second");
  EXPECT_EQ(subject.contents("b"), "first");
  EXPECT_EQ(subject.status("b").stx_ino, inode);
  // A file and a folder in another folder: each folder's link count follows the folder it gains.
  EXPECT_EQ(calls.renameat2(subject.base(), "b", subject.base(), "other", RENAME_EXCHANGE), 0);
  EXPECT_EQ(subject.contents("other"), "first");
  EXPECT_EQ(subject.status("b").stx_mode & S_IFMT, static_cast<unsigned>(S_IFDIR));
  EXPECT_EQ(calls.renameat2(subject.base(), "folder", subject.base(), "b", RENAME_EXCHANGE), 0);
  EXPECT_EQ(subject.contents("b/inner"), "held");
  EXPECT_EQ(calls.renameat2(subject.base(), "a", subject.base(), "b/inner", RENAME_EXCHANGE), 0);
  EXPECT_EQ(subject.contents("b/inner"), "second");
  EXPECT_EQ(subject.contents("a"), "held");
  // The folders left in the base are "b" and "folder", while "a" and "other" are files. A folder's
  // link count is 2 plus its subfolders, so the count is 2 + 2 = 4.
  EXPECT_EQ(subject.status(".").stx_nlink, 4u); // the storage folder holds two folders
}

TEST_P(SystemCallsConformance, AnUnlinkedFileStaysReadableThroughItsDescriptor) {
  ASSERT_EQ(subject.make("data", "kept"), 0);
  const int fd = subject.open("data", O_RDWR);
  ASSERT_GE(fd, 0);
  SystemCalls& calls = subject.calls();
  // The name is removed while the descriptor stays open. The item must live on until the
  // descriptor is closed.
  ASSERT_EQ(calls.unlinkat(subject.base(), "data", 0), 0);
  struct stat status {};
  EXPECT_EQ(calls.fstatat(subject.base(), "data", &status, AT_SYMLINK_NOFOLLOW), -1);
  EXPECT_EQ(errno, ENOENT);
  char buffer[8] = {};
  EXPECT_EQ(calls.pread(fd, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "kept");
  EXPECT_EQ(calls.pwrite(fd, "!", 1, 4), 1);
  ASSERT_EQ(calls.fstat(fd, &status), 0);
  // No names are left, so the link count is 0. The write at offset 4 grew "kept" to 5 bytes.
  EXPECT_EQ(status.st_nlink, 0u);
  EXPECT_EQ(status.st_size, 5);
  calls.close(fd);
  // A new item at the name is a new item.
  ASSERT_EQ(subject.make("data", "new"), 0);
  EXPECT_EQ(subject.contents("data"), "new");
}

// Two names of one item: one inode, one set of contents and extended attributes, and a link count
// that follows the names; either name outlives the other.
TEST_P(SystemCallsConformance, AHardLinkIsASecondNameOfOneItem) {
  ASSERT_EQ(subject.make("a", "first"), 0);
  ASSERT_EQ(subject.makeFolder("folder"), 0);
  SystemCalls& calls = subject.calls();
  ASSERT_EQ(calls.linkat(subject.base(), "a", subject.base(), "folder/b"), 0);
  EXPECT_EQ(subject.status("a").stx_ino, subject.status("folder/b").stx_ino);
  // Read through the first name, but the count is for the item shared by both names.
  EXPECT_EQ(subject.status("a").stx_nlink, 2u);
  const int fd = subject.open("folder/b", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls.pwrite(fd, "FIRST", 5, 0), 5);
  calls.close(fd);
  EXPECT_EQ(subject.contents("a"), "FIRST");
  // Runs only where the folder keeps user attributes. The value set through "a" must be readable,
  // 1 byte long, through "folder/b".
  if (subject.keepsAttributes()) {
    EXPECT_EQ(calls.setxattr(subject.path("a").c_str(), "user.norvex.test", "v", 1, 0, false), 0);
    char value[4] = {};
    EXPECT_EQ(calls.getxattr(subject.path("folder/b").c_str(), "user.norvex.test", value, sizeof value, false), 1);
  }
  ASSERT_EQ(calls.unlinkat(subject.base(), "a", 0), 0);
  EXPECT_EQ(subject.contents("folder/b"), "FIRST");
  // After "a" is unlinked, the count falls back to 1 and the contents survive under "folder/b".
  EXPECT_EQ(subject.status("folder/b").stx_nlink, 1u);
}

TEST_P(SystemCallsConformance, StatusTellsTypeModeSizeAndAStableInode) {
  ASSERT_EQ(subject.make("file", "12345"), 0);
  ASSERT_EQ(subject.makeFolder("folder"), 0);
  SystemCalls& calls = subject.calls();
  const struct statx file = subject.status("file");
  const struct statx folder = subject.status("folder");
  EXPECT_TRUE(S_ISREG(file.stx_mode));
  EXPECT_TRUE(S_ISDIR(folder.stx_mode));
  // Masked with 07777 to drop the type bits and keep only the permission bits from `make`'s 0600.
  EXPECT_EQ(file.stx_mode & 07777, 0600u);
  EXPECT_EQ(file.stx_size, 5u);
  EXPECT_NE(file.stx_ino, folder.stx_ino);
  EXPECT_EQ(file.stx_nlink, 1u);

  // The same item through a descriptor, through AT_EMPTY_PATH and through fstat.
  const int fd = subject.open("file", O_PATH);
  ASSERT_GE(fd, 0);
  struct statx viaDescriptor {};
  // AT_EMPTY_PATH with an empty name reports on the descriptor itself, here an O_PATH one.
  ASSERT_EQ(calls.statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &viaDescriptor), 0);
  EXPECT_EQ(viaDescriptor.stx_ino, file.stx_ino);
  struct stat plain {};
  ASSERT_EQ(calls.fstat(fd, &plain), 0);
  EXPECT_EQ(plain.st_ino, file.stx_ino);
  EXPECT_EQ(plain.st_size, 5);
  // fstat gives the device as one number. makedev builds it from statx's two halves so the two can
  // be compared.
  EXPECT_EQ(plain.st_dev, makedev(file.stx_dev_major, file.stx_dev_minor));
  calls.close(fd);

  // Mode changes through a descriptor and through the descriptor's path.
  const int writable = subject.open("file", O_RDWR);
  ASSERT_GE(writable, 0);
  EXPECT_EQ(calls.fchmod(writable, 0640), 0);
  calls.close(writable);
  EXPECT_EQ(subject.status("file").stx_mode & 07777, 0640u);
  EXPECT_EQ(calls.chmod(subject.path("file").c_str(), 0400), 0);
  EXPECT_EQ(subject.status("file").stx_mode & 07777, 0400u);
  // A mode change must leave the item the same, so its inode is unchanged.
  EXPECT_EQ(subject.status("file").stx_ino, file.stx_ino);
}

TEST_P(SystemCallsConformance, TimesAreSetAndLeftAsAsked) {
  ASSERT_EQ(subject.make("file", "x"), 0);
  const int fd = subject.open("file", O_RDWR);
  ASSERT_GE(fd, 0);
  SystemCalls& calls = subject.calls();
  // futimens first sets the access time to 1000 s 5 ns and the modification time to 2000 s 7 ns.
  const struct timespec set[2] = {{1000, 5}, {2000, 7}};
  ASSERT_EQ(calls.futimens(fd, set), 0);
  // UTIME_OMIT in the nanoseconds leaves the access time at its earlier value. Only the
  // modification time becomes 3000.
  const struct timespec keep[2] = {{0, UTIME_OMIT}, {3000, 0}};
  ASSERT_EQ(calls.utimensat(subject.base(), "file", keep, AT_SYMLINK_NOFOLLOW), 0);
  const struct statx status = subject.status("file");
  EXPECT_EQ(status.stx_atime.tv_sec, 1000);
  EXPECT_EQ(status.stx_atime.tv_nsec, 5u);
  EXPECT_EQ(status.stx_mtime.tv_sec, 3000);
  // Nanoseconds must be below 1000000000, so this exact value is refused with EINVAL.
  const struct timespec wrong[2] = {{0, 1000000000}, {0, 0}};
  EXPECT_EQ(calls.futimens(fd, wrong), -1);
  EXPECT_EQ(errno, EINVAL);
  calls.close(fd);
}

TEST_P(SystemCallsConformance, ListingNamesEveryEntryOnce) {
  ASSERT_EQ(subject.make("one", ""), 0);
  ASSERT_EQ(subject.make("two", ""), 0);
  ASSERT_EQ(subject.makeFolder("sub"), 0);
  // The base is O_PATH and can't be listed, so the folder is reopened as "." for reading.
  const int fd = subject.open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // A multiset, so a name handed out twice shows up as a duplicate and fails the equality check
  // below.
  std::multiset<std::string> names;
  std::set<std::string> folders;
  // A buffer that holds two or three records at a time, so the listing takes several calls.
  alignas(8) char buffer[64];
  ssize_t filled = 0;
  while ((filled = subject.calls().getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < filled;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      names.insert(entry->d_name);
      if (entry->d_type == DT_DIR) {
        folders.insert(entry->d_name);
      }
      // Records have different lengths, so each step moves on by the record's own d_reclen, never
      // by a fixed size.
      at += entry->d_reclen;
    }
  }
  // The loop ends at 0 (end of listing) or on a negative result. Only 0 counts as a clean end.
  EXPECT_EQ(filled, 0) << "errno " << errno;
  subject.calls().close(fd);
  EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "one", "sub", "two"}));
  if (!folders.empty()) { // a file system may leave the type unknown
    EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub"}));
  }
}

TEST_P(SystemCallsConformance, ADescriptorPathReachesItsItem) {
  // The storage side reopens a checked item through /proc/self/fd/N and reaches its attributes
  // through /proc/self/fd/N/name; both must find the very item, whatever its name is by now.
  ASSERT_EQ(subject.make("file", "abc"), 0);
  ASSERT_EQ(subject.makeFolder("folder"), 0);
  ASSERT_EQ(subject.make("folder/inner", "in"), 0);
  SystemCalls& calls = subject.calls();
  // O_NOFOLLOW with O_PATH holds the item itself. The rename that follows changes its name while
  // the descriptor stays on it.
  const int item = subject.open("file", O_PATH | O_NOFOLLOW);
  ASSERT_GE(item, 0);
  ASSERT_EQ(calls.renameat2(subject.base(), "file", subject.base(), "moved", 0), 0);
  const std::string link = descriptorLink(item);
  // Goes through `calls.open` with a whole path, so the memory backend has to resolve
  // /proc/self/fd/N itself. The O_RDWR reopen gives full I/O that the O_PATH descriptor lacks.
  const int reopened = calls.open(link.c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(reopened, 0) << "errno " << errno;
  char buffer[4] = {};
  EXPECT_EQ(calls.pread(reopened, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  calls.close(reopened);
  calls.close(item);

  const int folder = subject.open("folder", O_PATH | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  struct stat status {};
  const std::string inner = descriptorLink(folder).append("/inner");
  // AT_FDCWD with a path that starts at "/" resolves the whole path from the root. The size 2 is
  // that of "in".
  EXPECT_EQ(calls.fstatat(AT_FDCWD, inner.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(status.st_size, 2);
  calls.close(folder);
}

TEST_P(SystemCallsConformance, ExtendedAttributesKeepTheirValues) {
  if (!subject.keepsAttributes()) {
    GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
  }
  ASSERT_EQ(subject.make("file", ""), 0);
  SystemCalls& calls = subject.calls();
  const std::string path = subject.path("file");
  const char* name = "user.norvex.test";
  // Asking with no buffer and size 0 is a size query. A name that was never set fails with
  // ENODATA.
  EXPECT_EQ(calls.getxattr(path.c_str(), name, nullptr, 0, false), -1);
  EXPECT_EQ(errno, ENODATA);
  // XATTR_CREATE succeeds only while the name is unset, so the second create fails with EEXIST.
  // XATTR_REPLACE succeeds only once it is set, so on an unset name it fails with ENODATA.
  EXPECT_EQ(calls.setxattr(path.c_str(), name, "value", 5, XATTR_CREATE, false), 0);
  EXPECT_EQ(calls.setxattr(path.c_str(), name, "again", 5, XATTR_CREATE, false), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(calls.setxattr(path.c_str(), "user.norvex.none", "x", 1, XATTR_REPLACE, false), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(calls.getxattr(path.c_str(), name, nullptr, 0, false), 5); // the size it needs
  char small[2];
  // The 5-byte value doesn't fit in 2 bytes. The call fails with ERANGE and does not cut the value
  // short.
  EXPECT_EQ(calls.getxattr(path.c_str(), name, small, sizeof small, false), -1);
  EXPECT_EQ(errno, ERANGE);
  char value[16] = {};
  EXPECT_EQ(calls.getxattr(path.c_str(), name, value, sizeof value, false), 5);
  EXPECT_EQ(std::string(value, 5), "value");
  EXPECT_EQ(calls.removexattr(path.c_str(), name, false), 0);
  // The attribute is gone after the first remove, so the second one fails with ENODATA.
  EXPECT_EQ(calls.removexattr(path.c_str(), name, false), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(calls.getxattr(subject.path("missing").c_str(), name, nullptr, 0, false), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The names a list shows, whatever other (security, system) attributes the file system adds.
std::set<std::string> userNamesIn(const std::string& list) {
  std::set<std::string> names;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = list.find('\0', start);
    const std::string name = list.substr(start, end - start);
    if (name.rfind("user.", 0) == 0) {
      names.insert(name);
    }
    start = end == std::string::npos ? list.size() : end + 1;
  }
  return names;
}

TEST_P(SystemCallsConformance, ExtendedAttributeListsNameWhatIsSet) {
  if (!subject.keepsAttributes()) {
    GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
  }
  ASSERT_EQ(subject.make("file", ""), 0);
  SystemCalls& calls = subject.calls();
  const std::string path = subject.path("file");
  // Queries the size, then fetches into a buffer of exactly that size. A size of 0 leaves the
  // string empty, which gives an empty set. A failed query is passed on as the "got" value without
  // a second call.
  const auto list = [&] {
    const ssize_t needed = calls.listxattr(path.c_str(), nullptr, 0, false);
    std::string names(needed > 0 ? static_cast<std::size_t>(needed) : 0, '\0');
    const ssize_t got = needed > 0 ? calls.listxattr(path.c_str(), names.data(), names.size(), false) : needed;
    EXPECT_EQ(got, needed);
    return userNamesIn(names);
  };
  EXPECT_EQ(list(), std::set<std::string>{});
  ASSERT_EQ(calls.setxattr(path.c_str(), "user.norvex.a", "1", 1, 0, false), 0);
  ASSERT_EQ(calls.setxattr(path.c_str(), "user.norvex.bb", "22", 2, 0, false), 0);
  EXPECT_EQ(list(), (std::set<std::string>{"user.norvex.a", "user.norvex.bb"}));
  char tiny[4];
  // The list now holds two names of 14 and 15 bytes with their NULs, far past 4 bytes, so it fails
  // with ERANGE.
  EXPECT_EQ(calls.listxattr(path.c_str(), tiny, sizeof tiny, false), -1);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(calls.removexattr(path.c_str(), "user.norvex.a", false), 0);
  EXPECT_EQ(list(), std::set<std::string>{"user.norvex.bb"});
  EXPECT_EQ(calls.listxattr(subject.path("missing").c_str(), nullptr, 0, false), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Every TEST_P above runs four times, once per backend. Each run is named with backendName's
// suffix, so a failure points to the implementation that broke.
INSTANTIATE_TEST_SUITE_P(EveryImplementation, SystemCallsConformance,
                         ::testing::Values(Backend::real, Backend::memory, Backend::injectorOverReal,
                                           Backend::injectorOverMemory),
                         backendName);

} // namespace
} // namespace norvex::daemon
