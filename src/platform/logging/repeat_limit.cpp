/*
 * Remembers, for each text, when it was last written and how many repeats were dropped since then.
 */
#include "platform/logging/repeat_limit.h"

#include <iterator>

namespace norvex::daemon::log {

RepeatLimit::RepeatLimit(Clock::duration window, std::size_t keys) : window_(window), keys_(keys) {}

std::optional<std::size_t> RepeatLimit::admit(const std::string& text, Clock::time_point now) {
  if (const auto found = seen_.find(text); found != seen_.end()) {
    Seen& seen = found->second;
    // With a ten-minute window, a repeat at minute 4 is counted and dropped; one at minute 10 is
    // written with a count of 1 and restarts the window.
    if (now - seen.written < window_) {
      ++seen.leftOut;
      return std::nullopt;
    }
    const std::size_t leftOut = seen.leftOut;
    seen = Seen{now, 0};
    return leftOut;
  }
  if (seen_.size() >= keys_) {
    for (auto it = seen_.begin(); it != seen_.end();) {
      it = now - it->second.written >= window_ ? seen_.erase(it) : std::next(it);
    }
    if (seen_.size() >= keys_) {
      seen_.clear();
    }
  }
  seen_.emplace(text, Seen{now, 0});
  return 0;
}

} // namespace norvex::daemon::log
