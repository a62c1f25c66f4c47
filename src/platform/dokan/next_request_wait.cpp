#include "platform/dokan/next_request_wait.h"

namespace norvex::daemon {

std::chrono::nanoseconds nextRequestWindow(unsigned processors) noexcept {
  // Measured with bench_small_files on two virtual processors. With the thread looking, 97 to 98% of
  // the next requests of a burst came within 50 µs of the reply; a window of 100 µs took as much
  // off creating and renaming files as 200 µs (about half), and a miss costs half as much.
  constexpr std::chrono::microseconds window{100};
  return processors < 2 ? std::chrono::nanoseconds::zero() : std::chrono::nanoseconds(window);
}

} // namespace norvex::daemon
