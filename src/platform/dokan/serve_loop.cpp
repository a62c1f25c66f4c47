#include "platform/dokan/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/next_request_wait.h"
#include "platform/logging/log.h"

namespace norvex::daemon {
namespace {

// Interrupts a serving thread's sleep until the device has a request. Delivered to serving threads
// only; its handler does nothing, and the poll then fails with EINTR.
constexpr int wakeSignal = SIGURG;

extern "C" void ignoreWakeSignal(int) {}

void installWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = ignoreWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait must return
    sigaction(wakeSignal, &action, nullptr);
  });
}

struct Serving {
  fuse_session* session;
  int wakeWriteFd;
  std::atomic<bool> stopping{false};
  std::atomic<unsigned> running{0};
  std::atomic<int> failure{0};
};

void tellOthersToStop(Serving& serving) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(serving.wakeWriteFd, &byte, 1);
}

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// Sleeps until the device has a request, the kernel lets the volume go, or the wake-up signal
// comes (see watchWakePipe); the read that follows tells which.
void sleepUntilReadable(int fuseFd) {
  pollfd fd{fuseFd, POLLIN, 0};
  [[maybe_unused]] const int ready = poll(&fd, 1, -1);
}

// Reads the device without blocking, as NextRequestWait says: inside a burst of requests a
// request costs one read; otherwise a miss, a sleep in poll and a read. A request, the wake-up
// signal or the kernel letting the volume go ends the sleep.
void serveOne(Serving& serving) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wakeSignal);
  pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  using Clock = std::chrono::steady_clock;
  const int fuseFd = fuse_session_fd(serving.session);
  NextRequestWait wait(nextRequestWindow(usableProcessors()));
  Clock::time_point replied = Clock::now();
  fuse_buf buffer{};
  int result = 0;
  while (!serving.stopping.load()) {
    const int received = fuse_session_receive_buf(serving.session, &buffer);
    if (received == -EAGAIN) {
      if (wait.keepLooking(Clock::now() - replied)) {
        sched_yield(); // lets anything else that is ready here run first
      } else {
        sleepUntilReadable(fuseFd);
      }
      continue;
    }
    if (received == -EINTR) {
      continue;
    }
    if (received <= 0) {
      // 0 or -ENODEV: the kernel let the volume go.
      if (received < 0 && received != -ENODEV) {
        result = received;
      }
      break;
    }
    const Clock::time_point arrived = Clock::now();
    wait.requestArrived(arrived - replied);
    fuse_session_process_buf(serving.session, &buffer);
    replied = Clock::now();
    wait.requestServed(replied - arrived);
  }
  std::free(buffer.mem);
  if (result != 0) {
    LOG_ERROR << "Reading FUSE requests failed: " << -result;
    serving.failure.store(result);
  }
  serving.running.fetch_sub(1);
  tellOthersToStop(serving);
}

// Waits for the wake-up pipe, then interrupts the serving threads until every one has left: a
// signal that comes just before a thread enters its read is simply sent again.
void watchWakePipe(Serving& serving, int wakeReadFd, const std::vector<pthread_t>& threads) {
  while (true) {
    pollfd fd{wakeReadFd, POLLIN, 0};
    const int ready = poll(&fd, 1, -1);
    if (ready > 0) {
      break;
    }
    if (ready < 0 && errno != EINTR) {
      break;
    }
  }
  serving.stopping.store(true);
  while (serving.running.load() > 0) {
    for (pthread_t thread : threads) {
      pthread_kill(thread, wakeSignal); // a thread that has left is still joinable: its id is valid
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

int serveRequests(fuse_session* session, int wakeReadFd, int wakeWriteFd, unsigned threadCount) {
  const int fuseFd = fuse_session_fd(session);
  const int flags = fcntl(fuseFd, F_GETFL);
  if (flags < 0 || fcntl(fuseFd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int error = errno;
    LOG_ERROR << "Unable to set up the FUSE device: " << error;
    return -error;
  }
  installWakeHandler();
  Serving serving{session, wakeWriteFd};
  serving.running.store(threadCount);
  std::vector<std::thread> extra;
  std::vector<pthread_t> ids{pthread_self()};
  for (unsigned i = 1; i < threadCount; ++i) {
    extra.emplace_back([&] { serveOne(serving); });
    ids.push_back(extra.back().native_handle());
  }
  std::thread watcher([&] { watchWakePipe(serving, wakeReadFd, ids); });
  serveOne(serving);
  // The watcher signals thread ids until every serving thread has left its loop; none may be
  // joined before, since the id of a joined thread is no longer valid.
  watcher.join();
  for (std::thread& thread : extra) {
    thread.join();
  }
  return serving.failure.load();
}

} // namespace norvex::daemon
