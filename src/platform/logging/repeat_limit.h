// Keeps a warning that comes again and again (an item planted in the storage folder warned about at
// every listing) from filling the log: the same text is written at most once per window, and the
// next one written after the window says how many were left out.
//
// Threading: none of its own; the logger calls it under its sinks' lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace norvex::daemon::log {

class RepeatLimit {
public:
  using Clock = std::chrono::steady_clock;

  // At most `keys` texts are remembered; when more come, those whose window has passed are
  // forgotten first, then all.
  explicit RepeatLimit(Clock::duration window = std::chrono::minutes(10), std::size_t keys = 1024);

  // nullopt: leave this record out. Otherwise write it; the number is how many records of the same
  // text were left out since it was last written (0 for the first).
  std::optional<std::size_t> admit(const std::string& text, Clock::time_point now);

private:
  struct Seen {
    Clock::time_point written;
    std::size_t leftOut = 0;
  };
  Clock::duration window_;
  std::size_t keys_;
  std::unordered_map<std::string, Seen> seen_;
};

} // namespace norvex::daemon::log
