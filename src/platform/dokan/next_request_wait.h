// How a serving thread waits for the kernel's next request: look again at once, or sleep.
//
// A program working through many small requests (creating, renaming, listing files) sends the
// next one a few tens of microseconds after it got its reply. A serving thread that sleeps in
// between must be woken for every request, usually on another processor; on a virtual machine
// that wake-up can take longer than serving the request. So inside such a burst the thread looks
// for the next request without sleeping, for a short window after each reply. A burst begins
// when a request came within the window of the previous reply and ends at the first window that
// passes without one, so a thread whose requests come seldom sleeps at once and costs nothing.
// It also ends at a request that took longer than the window to serve, mostly one that waited on
// the disk: looking after those won nothing and made a run of deletes, each waiting for the
// disk, slower.
//
// Pure: the caller passes the times. One instance per serving thread; not shared.
#pragma once

#include <chrono>

namespace norvex::daemon {

class NextRequestWait {
public:
  explicit NextRequestWait(std::chrono::nanoseconds window) noexcept : window_(window) {}

  // A request came `sinceReply` after the previous reply went out (or after serving began).
  void requestArrived(std::chrono::nanoseconds sinceReply) noexcept { inBurst_ = sinceReply <= window_; }

  // The request just answered took `serving` to serve.
  void requestServed(std::chrono::nanoseconds serving) noexcept {
    if (serving > window_) {
      inBurst_ = false;
    }
  }

  // Whether to look for a request again without sleeping, `sinceReply` after the last reply.
  bool keepLooking(std::chrono::nanoseconds sinceReply) const noexcept { return inBurst_ && sinceReply < window_; }

private:
  std::chrono::nanoseconds window_;
  bool inBurst_ = false;
};

// The window for a thread that may run on `processors` processors. Covers the requesting
// program's own wake-up and the system call that sends its next request. With one processor
// the thread would only keep that program from running, so it always sleeps.
std::chrono::nanoseconds nextRequestWindow(unsigned processors) noexcept;

} // namespace norvex::daemon
