/*
 * Listens for crash reports on a Unix socket, non-blocking at every step. The constructor binds.
 * If the address is in use, it takes over the file only when that file is a socket owned by this
 * user that nobody answers on. collect accepts every waiting same-user connection and reads what
 * each one has sent. It returns the text of each connection that has closed. Connections still
 * open carry their partial data in clients_ into the next call.
 */
#include "host/crash_report_server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

// Each report is capped at 1 MiB. Bytes beyond that are still read, so the sender is not blocked,
// but they are dropped.
constexpr std::size_t maxReportBytes = 1 << 20;

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int bindSocket(const sockaddr_un& address) {
  // SOCK_NONBLOCK lets collect drain the accept queue without ever blocking.
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    return -1;
  }
  const mode_t oldMask = ::umask(0177);
  const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::umask(oldMask);
  if (bound != 0 || ::listen(descriptor, 8) != 0) {
    ::close(descriptor);
    // The bind error is kept when bind failed. Otherwise the listen error stands.
    errno = bound != 0 ? error : errno;
    return -1;
  }
  return descriptor;
}

// Whether a server answers at `address` (then it is left alone).
bool someoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    // If no probe socket can be made, the file is treated as in use, so nothing is removed.
    return true;
  }
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // With a non-blocking connect, success, EAGAIN or EINPROGRESS mean a server is there.
  // ECONNREFUSED means the file is stale.
  const bool listens = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(probe);
  return listens;
}

} // namespace

CrashReportServer::CrashReportServer(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  if (!fillAddress(path_, address)) {
    return;
  }
  descriptor_ = bindSocket(address);
  // Only EADDRINUSE leads to a takeover attempt. Any other failure leaves serving() false.
  if (descriptor_ >= 0 || errno != EADDRINUSE) {
    return;
  }
  struct stat status {};
  // lstat does not follow a link. The file must be a socket owned by this user that no server
  // answers on.
  if (::lstat(path_.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid() ||
      someoneListens(address)) {
    return;
  }
  // Left behind by a server of ours that ended without removing it.
  ::unlink(path_.c_str());
  // If this second bind fails too, serving() stays false.
  descriptor_ = bindSocket(address);
}

CrashReportServer::~CrashReportServer() {
  for (const Client& client : clients_) {
    ::close(client.descriptor);
  }
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(path_.c_str());
  }
}

std::vector<std::string> CrashReportServer::collect() {
  std::vector<std::string> reports;
  if (descriptor_ < 0) {
    return reports;
  }
  for (;;) {
    // Accepts until the queue is empty (EAGAIN).
    const int peer = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      break;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid()) {
      ::close(peer);
      continue;
    }
    clients_.push_back(Client{peer, {}});
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    bool closed = false;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(it->descriptor, buffer, sizeof buffer);
      if (count > 0) {
        // The size is checked before appending, so a report can pass the cap by up to one
        // 4096-byte chunk.
        if (it->received.size() < maxReportBytes) {
          it->received.append(buffer, static_cast<std::size_t>(count));
        }
        continue;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      // EAGAIN means the connection is still open with nothing more to read now. End of file or
      // any other error closes it.
      closed = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (!closed) {
      ++it;
      continue;
    }
    ::close(it->descriptor);
    // A connection that closes without sending anything yields no report.
    if (!it->received.empty()) {
      reports.push_back(std::move(it->received));
    }
    it = clients_.erase(it);
  }
  return reports;
}

} // namespace norvex::tool
