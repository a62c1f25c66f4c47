/*
 * Creates the owner-only Unix socket for the control channel and hands out its first same-user
 * peer. The constructor binds under a 0177 umask and listens. accept waits, checks the peer's
 * credentials and then closes the listener, which also unlinks the file. runtimeFolder and
 * freshControlSocketName supply the folder and name for the path.
 */
#include "host/control_listener.h"

#include "host/secret_file.h"
#include "platform/process/pipe_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

} // namespace

ControlListener::ControlListener(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is refused.
  if (path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("Control socket path is too long: '" + path_ + "'");
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) {
    fail("Unable to create control socket", path_);
  }
  // The file must never exist with wider rights, not even for a moment: the mask applies at bind.
  const mode_t oldMask = ::umask(0177);
  const int bound = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is saved before umask, so the bind error reaches fail() unchanged.
  const int bindError = errno;
  ::umask(oldMask);
  if (bound != 0) {
    ::close(descriptor_);
    descriptor_ = -1;
    errno = bindError;
    fail("Unable to create control socket", path_);
  }
  if (::listen(descriptor_, 1) != 0) {
    const int listenError = errno;
    // close() also unlinks the socket file that bind just created.
    close();
    errno = listenError;
    fail("Unable to listen on control socket", path_);
  }
}

ControlListener::~ControlListener() { close(); }

void ControlListener::close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(path_.c_str());
    descriptor_ = -1;
  }
}

std::unique_ptr<StreamConnection> ControlListener::accept(int timeoutMs) {
  if (descriptor_ < 0) {
    return nullptr;
  }
  pollfd entry{descriptor_, POLLIN, 0};
  // A timeout or a poll error gives null.
  if (::poll(&entry, 1, timeoutMs) <= 0) {
    return nullptr;
  }
  const int peer = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) {
    return nullptr;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // A peer of another user is closed and null is returned. The listener stays open, so a later
  // accept call can wait again.
  if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid()) {
    ::close(peer);
    return nullptr;
  }
  // Once the first accepted peer passes the check, the listener and its file go away, so no second
  // peer can connect.
  close();
  return std::make_unique<StreamConnection>(peer);
}

std::string freshControlSocketName() { return "norvex-" + std::to_string(::getpid()) + "-" + randomHex(8); }

std::string runtimeFolder() {
  // The daemon maps its pipe names through the same function: both ends find the same folder.
  daemon::PipeFolder folder = daemon::pipeFolder();
  // An empty path means the folder was refused, and folder.error carries the reason.
  if (folder.path.empty()) {
    throw std::runtime_error(folder.error);
  }
  return std::move(folder.path);
}

} // namespace norvex::tool
