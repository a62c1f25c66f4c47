// FILETIME arithmetic: 100-ns ticks since 1601-01-01 UTC against POSIX seconds and nanoseconds
// since 1970-01-01. Pure functions.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

namespace norvex::daemon {

struct UnixTime {
  std::int64_t seconds;
  std::int64_t nanoseconds; // 0 .. 999,999,999
};

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t secondsFrom1601To1970 = 11644473600;

// Times before 1601 give 0; sub-100-ns parts are cut.
std::uint64_t fileTimeTicksFromUnix(UnixTime time);
UnixTime unixFromFileTimeTicks(std::uint64_t ticks);

FILETIME fileTimeFromTicks(std::uint64_t ticks);
std::uint64_t ticksFromFileTime(const FILETIME& time);

} // namespace norvex::daemon
