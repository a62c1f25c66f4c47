/*
 * Moves bytes over one connected socket and keeps in open_ whether the peer is still there. Once a
 * read sees the end or a failure, or a send fails, open_ stays false, and both methods return
 * false from then on.
 */
#include "host/stream_connection.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvex::tool {

StreamConnection::~StreamConnection() { ::close(descriptor_); }

bool StreamConnection::readAvailable(std::string& out, int timeoutMs) {
  if (!open_) {
    return false;
  }
  pollfd entry{descriptor_, POLLIN, 0};
  const int ready = ::poll(&entry, 1, timeoutMs);
  if (ready < 0) {
    // A poll interrupted by a signal counts as open with nothing read; any other poll error
    // returns false but leaves open_ set.
    return errno == EINTR;
  }
  if (ready == 0) {
    // Timed out: nothing arrived, still open.
    return true;
  }
  char buffer[65536];
  // At most 64 KiB per call; the rest waits for the next call.
  const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, 0);
  if (count > 0) {
    out.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  // A count of 0 means the peer closed its end; any error other than EINTR or EAGAIN closes as
  // well.
  open_ = false;
  return false;
}

bool StreamConnection::writeAll(std::string_view data) {
  while (open_ && !data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t count = ::send(descriptor_, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      open_ = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return open_;
}

} // namespace norvex::tool
