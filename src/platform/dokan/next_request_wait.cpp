#include "platform/dokan/next_request_wait.h"

namespace norvex::daemon {

std::chrono::nanoseconds nextRequestWindow(unsigned processors) noexcept {
  // Measured with bench_small_files on two virtual processors: 50 µs took a fifth off creating
  // 5,000 files, 200 µs half; 400 µs did no better than 200.
  constexpr std::chrono::microseconds window{200};
  return processors < 2 ? std::chrono::nanoseconds::zero() : std::chrono::nanoseconds(window);
}

} // namespace norvex::daemon
