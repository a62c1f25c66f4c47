/*
 * Exercises FaultInjector, which carries out descriptor calls and, once armed with a FaultPlan,
 * fails chosen calls with a chosen errno. From the cases, a plan holds five things: an optional
 * call kind (none means every kind), the zero-based index of the first counted call to fail, how
 * many consecutive calls fail, the errno, and whether a failing write first writes half its bytes.
 * Arming starts the counted and injected totals afresh. ScopedSystemCalls puts the injector under
 * the Win32 layer for the life of the scope, and closes pass through unchecked.
 */
#include "platform/win32/test_doubles/fault_injector.h"
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using norvex::daemon::FaultInjector;
using norvex::daemon::FaultPlan;
using norvex::daemon::ScopedSystemCalls;
using norvex::daemon::SystemCallKind;
using norvex::daemon::fixtures::Win32Folder;

namespace {

// One step of a call sequence on an open descriptor: which call it is, and its result.
enum class Step { pwrite, pread, fstat, fsync, ftruncate };

// Makes one injector call for a step and returns 0 on success or the errno on failure. A pwrite
// counts as successful only if all 4 bytes were written.
int run(FaultInjector& calls, int fd, Step step) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  struct stat status {};
  switch (step) {
  case Step::pwrite: return calls.pwrite(fd, buffer, sizeof buffer, 0) == 4 ? 0 : errno;
  case Step::pread: return calls.pread(fd, buffer, sizeof buffer, 0) >= 0 ? 0 : errno;
  case Step::fstat: return calls.fstat(fd, &status) == 0 ? 0 : errno;
  case Step::fsync: return calls.fsync(fd) == 0 ? 0 : errno;
  case Step::ftruncate: return calls.ftruncate(fd, 4) == 0 ? 0 : errno;
  }
  // Reached only for a Step value outside the enumerators, since the switch covers every
  // enumerator.
  return -1;
}

TEST(FaultInjector, FailsTheChosenPositionsOfTheChosenKind) {
  const std::vector<Step> sequence{Step::pwrite, Step::fstat, Step::pread, Step::pwrite, Step::fsync, Step::ftruncate};
  struct Case {
    const char* name;
    FaultPlan plan;
    std::vector<int> expected; // errno per step, 0 for success
    std::uint64_t counted;
  };
  // Worked examples. "Three in a row" starts at index 3 with count 3, so steps 4 to 6 (pwrite,
  // fsync, ftruncate) fail. "Writes only, the second" counts just the two pwrites, so it fails
  // step 4 and the counted total is 2. "Past the last call" starts at index 6 of six calls, so
  // nothing fails. A count of 0 only counts.
  const Case cases[] = {
      {"every kind, the first call", {std::nullopt, 0, 1, EIO, false}, {EIO, 0, 0, 0, 0, 0}, 6},
      {"every kind, the third call", {std::nullopt, 2, 1, ENOSPC, false}, {0, 0, ENOSPC, 0, 0, 0}, 6},
      {"every kind, three in a row", {std::nullopt, 3, 3, EDQUOT, false}, {0, 0, 0, EDQUOT, EDQUOT, EDQUOT}, 6},
      {"writes only, the second", {SystemCallKind::write, 1, 1, ENOSPC, false}, {0, 0, 0, ENOSPC, 0, 0}, 2},
      {"syncs only", {SystemCallKind::sync, 0, 1, EIO, false}, {0, 0, 0, 0, EIO, 0}, 1},
      {"truncations only", {SystemCallKind::truncate, 0, 1, EINTR, false}, {0, 0, 0, 0, 0, EINTR}, 1},
      {"past the last call", {std::nullopt, 6, 1, EIO, false}, {0, 0, 0, 0, 0, 0}, 6},
      {"counting only", {std::nullopt, 0, 0, EIO, false}, {0, 0, 0, 0, 0, 0}, 6},
  };
  Win32Folder folder;
  const int fd = ::open(folder.posix("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FaultInjector calls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects totals from its own six calls, which relies on arm resetting both
    // counters.
    calls.arm(c.plan);
    std::vector<int> got;
    for (Step step : sequence) {
      got.push_back(run(calls, fd, step));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(calls.counted(), c.counted);
    // Every nonzero errno in the results must be a fault the injector reports as injected, and no
    // other fault may be reported.
    const auto failures = static_cast<std::uint64_t>(std::count_if(got.begin(), got.end(), [](int e) { return e; }));
    EXPECT_EQ(calls.injected(), failures);
  }
  // Once disarmed, calls pass through unfailed.
  calls.disarm();
  EXPECT_EQ(run(calls, fd, Step::fsync), 0);
  ::close(fd);
}

// Trace of the case: the first faulted write puts 5 of 10 bytes at offset 0, and the second fails
// with ENOSPC. Two faults spend the plan, so "AB" lands at offset 5. The one-byte write under the
// new plan has half of 0 bytes and fails outright, which leaves "01234AB".
TEST(FaultInjector, ShortWriteWritesTheFirstHalf) {
  Win32Folder folder;
  const int fd = ::open(folder.posix("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FaultInjector calls;
  calls.arm({SystemCallKind::write, 0, 2, ENOSPC, true});
  EXPECT_EQ(calls.pwrite(fd, "0123456789", 10, 0), 5);
  errno = 0;
  EXPECT_EQ(calls.pwrite(fd, "56789", 5, 5), -1) << "after the short write, the disk is full";
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls.pwrite(fd, "AB", 2, 5), 2) << "the plan's two faults are spent";
  calls.arm({SystemCallKind::write, 0, 1, EDQUOT, true});
  errno = 0;
  EXPECT_EQ(calls.pwrite(fd, "x", 1, 7), -1) << "one byte has no half";
  EXPECT_EQ(errno, EDQUOT);
  ::close(fd);
  EXPECT_EQ(folder.readFile("file"), "01234AB");
}

// A close always reaches the calls below, uncounted: a close left undone would leak the descriptor.
TEST(FaultInjector, ClosesAreNeitherCountedNorFailed) {
  Win32Folder folder;
  const int fd = ::open(folder.posix("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FaultInjector calls;
  calls.arm({std::nullopt, 0, 1000, EIO, false});
  // The plan would fail the next 1000 calls of any kind from the first, yet close still succeeds
  // and is not counted.
  EXPECT_EQ(calls.close(fd), 0);
  EXPECT_EQ(calls.counted(), 0u);
  // With the real descriptor released, fcntl returns -1 with EBADF.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(errno, EBADF);
}

// Installed, the injector is what the Win32 layer calls: its errors arrive as Win32 errors, the
// layer's own retry of an interrupted write shows, and uninstalling restores the real calls.
TEST(FaultInjector, InstalledUnderTheWin32Layer) {
  // Each case writes 8 bytes through WriteFile with the injector installed. ENOSPC and EDQUOT both
  // surface as ERROR_DISK_FULL. An EINTR fault is retried by the layer, so the write succeeds. A
  // single short-write fault is completed by the layer's next call, while two faults give half a
  // write and then a full disk.
  Win32Folder folder;
  FaultInjector calls;
  HANDLE file =
      CreateFileW(folder.win("file").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Case {
    FaultPlan plan;
    bool writes;
    DWORD lastError;
  };
  const Case cases[] = {
      {{SystemCallKind::write, 0, 1, ENOSPC, false}, false, ERROR_DISK_FULL},
      {{SystemCallKind::write, 0, 1, EDQUOT, false}, false, ERROR_DISK_FULL},
      {{SystemCallKind::write, 0, 1, EIO, false}, false, ERROR_IO_DEVICE},
      {{SystemCallKind::write, 0, 1, EINTR, false}, true, ERROR_SUCCESS},    // retried
      {{SystemCallKind::write, 0, 1, ENOSPC, true}, true, ERROR_SUCCESS},    // the rest written next
      {{SystemCallKind::write, 0, 2, ENOSPC, true}, false, ERROR_DISK_FULL}, // half, then full
  };
  {
    ScopedSystemCalls installed(calls);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "error " << c.plan.error << (c.plan.shortWrite ? " short" : ""));
      calls.arm(c.plan);
      // The zeroed OVERLAPPED places every write at offset 0.
      OVERLAPPED at{};
      DWORD written = 0;
      // Cleared first so the succeeding cases can expect ERROR_SUCCESS rather than a code left by
      // an earlier case.
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(WriteFile(file, "abcdefgh", 8, &written, &at) != 0, c.writes);
      EXPECT_EQ(GetLastError(), c.lastError);
      EXPECT_EQ(written == 8, c.writes);
    }
    calls.arm({SystemCallKind::sync, 0, 1, EINTR, false});
    EXPECT_TRUE(FlushFileBuffers(file)) << "an interrupted flush is retried";
    EXPECT_EQ(calls.injected(), 1u);
    calls.arm({SystemCallKind::read, 0, 1, EIO, false});
    char buffer[8];
    DWORD got = 0;
    OVERLAPPED at{};
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &got, &at));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  }
  // After the scope ends, a plan that fails everything is armed, yet the write succeeds and
  // nothing is counted. This shows the layer no longer calls the injector.
  calls.arm({std::nullopt, 0, 1000, EIO, false});
  DWORD written = 0;
  OVERLAPPED at{};
  EXPECT_TRUE(WriteFile(file, "abcdefgh", 8, &written, &at)) << "uninstalled, the real calls are back";
  EXPECT_EQ(calls.counted(), 0u);
  CloseHandle(file);
}

TEST(FaultInjector, CountsEveryCallFromSeveralThreadsOnce) {
  Win32Folder folder;
  const int fd = ::open(folder.posix("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FaultInjector calls;
  // Skips the first 1000 status calls and fails the next 500. However the four threads interleave,
  // exactly 500 of the 4000 calls must fail.
  calls.arm({SystemCallKind::status, 1000, 500, EIO, false});
  constexpr int threads = 4;
  constexpr int each = 1000;
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        struct stat status {};
        failures[t] += calls.fstat(fd, &status) != 0 ? 1 : 0;
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  ::close(fd);
  // Every call is counted once, with none lost or doubled across threads.
  EXPECT_EQ(calls.counted(), std::uint64_t{threads * each});
  EXPECT_EQ(calls.injected(), 500u);
  EXPECT_EQ(failures[0] + failures[1] + failures[2] + failures[3], 500);
}

} // namespace
