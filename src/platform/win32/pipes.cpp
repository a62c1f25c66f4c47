/*
 * Implements WaitNamedPipeW, PeekNamedPipe and DisconnectNamedPipe over the Unix stream sockets
 * that pipe names map to. Waiting polls the kernel's view of the listen queue instead of
 * connecting; peeking and disconnecting work on the socket of a Pipe handle.
 */
#include "platform/win32/pipes.h"

#include "platform/process/pipe_path.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/listen_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

using namespace norvex::daemon;

namespace {

constexpr std::chrono::milliseconds defaultWait{50};
constexpr std::chrono::milliseconds pollInterval{10};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

} // namespace

BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
  if (lpNamedPipeName == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  auto socketPath = unixSocketPathForPipe(lpNamedPipeName);
  if (!socketPath) {
    return fail(ERROR_INVALID_NAME);
  }
  using Clock = std::chrono::steady_clock;
  bool forever = nTimeOut == NMPWAIT_WAIT_FOREVER;
  // For example nTimeOut 200 sets the deadline 200 ms ahead and, while the queue stays full, it is
  // probed about every 10 ms.
  auto wait = nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? defaultWait : std::chrono::milliseconds(nTimeOut);
  auto deadline = Clock::now() + wait;
  for (;;) {
    switch (listenerState(*socketPath)) {
    case ListenerState::Free: return TRUE;
    case ListenerState::Missing: return fail(ERROR_FILE_NOT_FOUND);
    case ListenerState::Unknown:
      // Without the kernel's answer the only test is to connect again: give the caller that
      // chance after a short pause.
      std::this_thread::sleep_for(forever ? defaultWait : std::min(defaultWait, wait));
      return TRUE;
    case ListenerState::Busy: break;
    }
    // The deadline is checked only after a probe, so even a time-out of 0 probes once.
    if (!forever && Clock::now() >= deadline) {
      return fail(ERROR_SEM_TIMEOUT);
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
  auto* object = handleObject(hNamedPipe, {HandleKind::Pipe});
  if (object == nullptr) {
    return FALSE;
  }
  int waiting = 0;
  if (::ioctl(object->fd, FIONREAD, &waiting) != 0) {
    return setLastErrorFromErrno(errno);
  }
  // FIONREAD gives 0 both for an empty queue and for a closed peer; a one-byte peek tells them
  // apart, 0 meaning end of stream and EAGAIN meaning nothing yet.
  if (waiting == 0) {
    char probe = 0;
    ssize_t got = ::recv(object->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) {
      return fail(ERROR_BROKEN_PIPE); // the peer has closed and nothing is left
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return setLastErrorFromErrno(errno);
    }
    waiting = got > 0 ? static_cast<int>(got) : 0;
  }
  DWORD copied = 0;
  if (lpBuffer != nullptr && nBufferSize > 0 && waiting > 0) {
    // MSG_PEEK leaves the bytes queued; fewer than are waiting are copied when the buffer is
    // smaller.
    ssize_t got = ::recv(object->fd, lpBuffer, nBufferSize, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) {
      return setLastErrorFromErrno(errno);
    }
    copied = static_cast<DWORD>(got);
  }
  if (lpBytesRead != nullptr) {
    *lpBytesRead = copied;
  }
  if (lpTotalBytesAvail != nullptr) {
    *lpTotalBytesAvail = static_cast<DWORD>(waiting);
  }
  if (lpBytesLeftThisMessage != nullptr) {
    *lpBytesLeftThisMessage = 0; // a byte stream has no messages
  }
  return TRUE;
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
  auto* object = handleObject(hNamedPipe, {HandleKind::Pipe});
  if (object == nullptr) {
    return FALSE;
  }
  // ENOTCONN, a socket no longer connected, still counts as disconnected.
  if (::shutdown(object->fd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return setLastErrorFromErrno(errno);
  }
  return TRUE;
}
