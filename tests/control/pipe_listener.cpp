/*
 * Implements the peer's end of a control pipe as a Unix stream socket inside a fresh temporary
 * folder. The constructor points XDG_RUNTIME_DIR at that folder before listening, so a daemon-side
 * connect made afterwards looks there. accept swaps in the next queued client as the peer that
 * send and receive use until closePeer or the destructor. connectFiller adds raw clients that only
 * hold a place in the listen queue.
 */
#include "pipe_listener.h"

#include "support/unix_listener.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norvex::daemon::test {

namespace {

// Turns a failed call into an exception with its label and the errno text.
void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

} // namespace

PipeListener::PipeListener(const std::string& name, int backlog)
    : socketPath((folder.path() / name).string()), name(name) {
  check(setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1) == 0, "setenv");
  listenFd = listenOnUnixSocket(socketPath, backlog);
}

PipeListener::~PipeListener() {
  closePeer();
  if (listenFd >= 0) {
    ::close(listenFd);
  }
}

std::u16string PipeListener::pipePath() const { return u"\\\\.\\pipe\\" + std::u16string(name.begin(), name.end()); }

void PipeListener::accept() {
  // Closing the old peer first keeps repeated accepts from leaking descriptors.
  closePeer();
  peerFd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  check(peerFd >= 0, "accept");
}

int PipeListener::connectFiller() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  check(fd >= 0, "socket");
  const sockaddr_un address = unixSocketAddress(socketPath);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0, "connect filler");
  return fd;
}

void PipeListener::closeFd(int fd) { ::close(fd); }

void PipeListener::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; interrupted
    // sends retry, partial ones loop over the rest, and a failing send throws.
    const ssize_t put = ::send(peerFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    check(put > 0, "send");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// May return fewer than count bytes, at the deadline or on end of stream; recv asks only for what
// is missing, so later bytes stay for the next call.
std::string PipeListener::receive(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      break;
    }
    pollfd entry{peerFd, POLLIN, 0};
    // A timeout or interrupted poll loops back; the remaining time is recomputed each round.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t got = ::recv(peerFd, chunk, std::min(sizeof(chunk), count - out.size()), 0);
    if (got <= 0) {
      break;
    }
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

void PipeListener::closePeer() {
  if (peerFd >= 0) {
    ::close(peerFd);
    // Resetting to -1 lets accept and the destructor call closePeer repeatedly.
    peerFd = -1;
  }
}

} // namespace norvex::daemon::test
