/*
 * Makes Unix stream sockets for tests: unixSocketAddress fills the address, bindUnixSocket creates
 * and binds a socket at it, and listenOnUnixSocket adds listen. Each failure throws a
 * runtime_error with the system's reason, after closing any descriptor already opened.
 */
#include "support/unix_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norvex::daemon::test {

namespace {

[[noreturn]] void fail(int fd, const std::string& what) {
  // errno is saved before close runs, because close could change it before the message is built.
  const int reason = errno;
  if (fd >= 0) {
    ::close(fd);
  }
  throw std::runtime_error(what + ": " + std::strerror(reason));
}

} // namespace

sockaddr_un unixSocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit in sun_path, so a path exactly as long as the
  // array is refused.
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int bindUnixSocket(const std::string& path) {
  const sockaddr_un address = unixSocketAddress(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(fd, "socket");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    fail(fd, "cannot bind " + path);
  }
  return fd;
}

int listenOnUnixSocket(const std::string& path, int backlog) {
  const int fd = bindUnixSocket(path);
  if (::listen(fd, backlog) != 0) {
    fail(fd, "cannot listen on " + path);
  }
  return fd;
}

} // namespace norvex::daemon::test
