/*
 * Moves between POSIX seconds and nanoseconds and 100-ns FILETIME ticks by shifting the epoch and
 * scaling, and splits ticks into, or joins them from, a FILETIME's two 32-bit halves.
 */
#include "platform/win32/file_time.h"

namespace norvex::daemon {
namespace {
constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t nanosecondsPerTick = 100;
} // namespace

std::uint64_t fileTimeTicksFromUnix(UnixTime time) {
  std::int64_t seconds = time.seconds + secondsFrom1601To1970;
  if (seconds < 0) {
    return 0;
  }
  // E.g. 1 s and 250 ns past 1970 give 11,644,473,601 × 10,000,000 + 2 ticks; the other 50 ns are
  // cut.
  return static_cast<std::uint64_t>(seconds) * ticksPerSecond +
         static_cast<std::uint64_t>(time.nanoseconds / nanosecondsPerTick);
}

UnixTime unixFromFileTimeTicks(std::uint64_t ticks) {
  auto seconds = static_cast<std::int64_t>(ticks / ticksPerSecond);
  auto rest = static_cast<std::int64_t>(ticks % ticksPerSecond);
  return UnixTime{seconds - secondsFrom1601To1970, rest * nanosecondsPerTick};
}

FILETIME fileTimeFromTicks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t ticksFromFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace norvex::daemon
