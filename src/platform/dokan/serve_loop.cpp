#include "platform/dokan/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/dokan/fuse_api.h"
#include "platform/log.h"

namespace norvex::daemon {
namespace {

// The device is read without blocking so that every serving thread also watches the wake-up
// pipe: no thread sits in read() when the mount is to be removed.
void serveOne(fuse_session* session, int wakeReadFd, int wakeWriteFd, std::atomic<int>& failure) {
  const int fuseFd = fuse_session_fd(session);
  fuse_buf buffer{};
  int result = 0;
  while (true) {
    pollfd fds[2] = {{fuseFd, POLLIN, 0}, {wakeReadFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      result = -errno;
      break;
    }
    if (fds[1].revents != 0) {
      break;
    }
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received == -EINTR || received == -EAGAIN) {
      continue;
    }
    if (received <= 0) {
      // 0 or -ENODEV: the kernel let the volume go.
      if (received < 0 && received != -ENODEV) {
        result = received;
      }
      break;
    }
    fuse_session_process_buf(session, &buffer);
  }
  std::free(buffer.mem);
  if (result != 0) {
    LOG_ERROR << "Reading FUSE requests failed: " << -result;
    failure.store(result);
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wakeWriteFd, &byte, 1);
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
  std::atomic<int> failure{0};
  std::vector<std::thread> extra;
  for (unsigned i = 1; i < threadCount; ++i) {
    extra.emplace_back([&] { serveOne(session, wakeReadFd, wakeWriteFd, failure); });
  }
  serveOne(session, wakeReadFd, wakeWriteFd, failure);
  for (std::thread& thread : extra) {
    thread.join();
  }
  return failure.load();
}

} // namespace norvex::daemon
