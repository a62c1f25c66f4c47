/*
 * Turns a pipe path into a Unix socket path, connects to it without blocking, checks the server's
 * user id through SO_PEERCRED, then switches the socket back to blocking and wraps it in a
 * readable and writable pipe handle. Every failure closes the socket and sets the last error
 * before returning INVALID_HANDLE_VALUE.
 */
#include "platform/win32/pipe_client.h"

#include "platform/logging/log.h"
#include "platform/process/pipe_path.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/last_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

constexpr std::u16string_view pipePrefix = u"\\\\.\\pipe\\";

HANDLE failWith(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

} // namespace

bool isPipePath(std::u16string_view path) { return path.starts_with(pipePrefix); }

HANDLE openPipeClient(std::u16string_view path) {
  auto socketPath = unixSocketPathForPipe(path);
  if (!socketPath) {
    return failWith(ERROR_INVALID_NAME);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: a 108-byte name in Linux's 108-byte sun_path
  // fails.
  if (socketPath->size() >= sizeof(address.sun_path)) {
    return failWith(ERROR_FILENAME_EXCED_RANGE);
  }
  std::memcpy(address.sun_path, socketPath->c_str(), socketPath->size() + 1);

  // Non-blocking, so that a full listen queue answers at once (EAGAIN) instead of waiting.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return failWith(win32ErrorFromErrno(errno));
  }
  int result = -1;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    // ENOENT, no socket file at the path, becomes ERROR_FILE_NOT_FOUND; other errors go through
    // the errno map.
    return failWith(error == ENOENT ? ERROR_FILE_NOT_FOUND : win32ErrorFromErrno(error));
  }
  ucred server{};
  socklen_t size = sizeof(server);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0) {
    int error = errno;
    ::close(fd);
    return failWith(win32ErrorFromErrno(error));
  }
  // The server is judged before anything is sent on the connection.
  if (!pipeServerTrusted(server.uid, ::geteuid())) {
    ::close(fd);
    LOG_WARNING << "Pipe server " << *socketPath << " runs as user " << server.uid << ", refused";
    return failWith(ERROR_ACCESS_DENIED);
  }
  // Blocking again from here, so reads and writes on the handle wait as usual.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(fd);
    return failWith(win32ErrorFromErrno(error));
  }
  auto* object = new HandleObject(HandleKind::Pipe, fd, *socketPath);
  object->canRead = true;
  object->canWrite = true;
  SetLastError(ERROR_SUCCESS);
  return toHandle(object);
}

} // namespace norvex::daemon
