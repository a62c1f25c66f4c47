/*
 * Tests conversion between Unix seconds-plus-nanoseconds and Windows file-time ticks of 100 ns
 * counted from 1601, in both directions, and the split of a tick count into the two 32-bit halves
 * of a FILETIME.
 */
#include "platform/win32/file_time.h"

#include <gtest/gtest.h>

using namespace norvex::daemon;

namespace {

TEST(FileTime, ConvertsBothWays) {
  struct Case {
    UnixTime unix;
    std::uint64_t ticks;
  };
  const Case cases[] = {
      {{0, 0}, 116444736000000000ull},                  // 1970-01-01
      {{-secondsFrom1601To1970, 0}, 0},                 // 1601-01-01
      {{1, 500}, 116444736010000005ull},                // 100-ns units, sub-tick part cut
      {{1700000000, 123456700}, 133444736001234567ull}, // 2023-11-14
      {{-1, 999999900}, 116444735999999999ull},         // just before 1970
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileTimeTicksFromUnix(c.unix), c.ticks) << c.unix.seconds;
    UnixTime back = unixFromFileTimeTicks(c.ticks);
    EXPECT_EQ(back.seconds, c.unix.seconds);
    // Only whole ticks come back: {-1, 999999900} gives 116444736000000000 - 10000000 + 9999999,
    // and any remainder below 100 ns would be dropped, so the expectation rounds down the same
    // way.
    EXPECT_EQ(back.nanoseconds, c.unix.nanoseconds / 100 * 100);
  }
  EXPECT_EQ(fileTimeTicksFromUnix({-secondsFrom1601To1970 - 1, 0}), 0u); // before 1601
}

TEST(FileTime, SplitsIntoHalves) {
  FILETIME time = fileTimeFromTicks(0x0123456789ABCDEFull);
  EXPECT_EQ(time.dwHighDateTime, 0x01234567u);
  EXPECT_EQ(time.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(ticksFromFileTime(time), 0x0123456789ABCDEFull);
}

} // namespace
