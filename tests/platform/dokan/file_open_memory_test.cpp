/*
 * Tests for FileOpenMemory, which decides whether a file's cached pages still match its write time
 * and size, and tracks the latest read time per file in a table of fixed capacity. The tests also
 * cover the helpers that read a clock as file time and order two times.
 */
#include "platform/dokan/file_open_memory.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

// Compares both fields, so equal seconds with different nanoseconds count as different.
bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST(FileOpenMemory, PagesHoldWhileWriteTimeAndSizeStay) {
  FileOpenMemory memory(8);
  const timespec written{100, 500};
  // The first call for a file records its write time and size and answers false. A later call with
  // the same values answers true.
  EXPECT_FALSE(memory.pagesHold(1, written, 10)) << "never opened: nothing cached holds";
  EXPECT_TRUE(memory.pagesHold(1, written, 10));
  // A changed size answers false but stores the new size, which is why the next call with size 11
  // holds again.
  EXPECT_FALSE(memory.pagesHold(1, written, 11)) << "size changed";
  EXPECT_TRUE(memory.pagesHold(1, written, 11));
  EXPECT_FALSE(memory.pagesHold(1, timespec{100, 600}, 11)) << "write time changed";
  EXPECT_FALSE(memory.pagesHold(2, timespec{100, 600}, 11)) << "another file";
}

TEST(FileOpenMemory, AFullTableForgetsRatherThanGrows) {
  // Capacity 2: when file 3 arrives at a full table, the test expects the earlier entries to be
  // dropped, so file 1 reads as never opened.
  FileOpenMemory memory(2);
  memory.pagesHold(1, {1, 0}, 1);
  memory.pagesHold(2, {1, 0}, 1);
  EXPECT_TRUE(memory.pagesHold(2, {1, 0}, 1)) << "a known file does not empty the table";
  memory.pagesHold(3, {1, 0}, 1);
  EXPECT_FALSE(memory.pagesHold(1, {1, 0}, 1));

  // The remembered reads share the same bound: adding file 3's read drops file 1's, so file 1
  // shows its stored time {10,0}, while file 3 shows its read {50,0}.
  memory.rememberRead(1, {50, 0});
  memory.rememberRead(2, {50, 0});
  memory.rememberRead(3, {50, 0});
  EXPECT_TRUE(same(memory.accessTime(1, {10, 0}), {10, 0}));
  EXPECT_TRUE(same(memory.accessTime(3, {10, 0}), {50, 0}));
}

TEST(FileOpenMemory, AccessTimeIsTheLaterOfStoredAndRead) {
  FileOpenMemory memory(8);
  EXPECT_TRUE(same(memory.accessTime(7, {10, 100}), {10, 100})) << "no read remembered";
  memory.rememberRead(7, {20, 300});
  memory.rememberRead(7, {15, 0}); // an earlier read never takes a later one back
  EXPECT_TRUE(same(memory.accessTime(7, {10, 100}), {20, 300}));
  EXPECT_TRUE(same(memory.accessTime(7, {20, 200}), {20, 300}));
  // The stored time caught up: the read is forgotten, so a stored time set earlier later shows.
  EXPECT_TRUE(same(memory.accessTime(7, {20, 300}), {20, 300}));
  EXPECT_TRUE(same(memory.accessTime(7, {5, 0}), {5, 0}));

  memory.rememberRead(8, {30, 0});
  memory.forgetRead(8);
  EXPECT_TRUE(same(memory.accessTime(8, {5, 0}), {5, 0})) << "a time set replaces the reads";
}

TEST(FileOpenMemory, FileTimesAreCutTo100Nanoseconds) {
  for (const clockid_t clock : {CLOCK_REALTIME, CLOCK_REALTIME_COARSE}) {
    const timespec now = fileTimeNow(clock);
    // File times keep 100-nanosecond steps, so nanoseconds must be a multiple of 100.
    EXPECT_EQ(now.tv_nsec % 100, 0);
    // The seconds must be above a fixed bound, so a clock that returns zero fails.
    EXPECT_GT(now.tv_sec, 1'600'000'000);
  }
  // Strict ordering: seconds decide first, then nanoseconds; equal times are not earlier.
  EXPECT_TRUE(earlierTime({1, 5}, {1, 6}));
  EXPECT_TRUE(earlierTime({1, 999}, {2, 0}));
  EXPECT_FALSE(earlierTime({2, 0}, {2, 0}));
  EXPECT_FALSE(earlierTime({2, 1}, {2, 0}));
}

} // namespace
} // namespace norvex::daemon
