// The pipe transport: the client end of the controlling application's named pipe, framed into
// lines by MessageSocket.
//
// Threading: `readData` (through `readLine`) runs on the one reading thread; `writeData` on any
// thread, serialised by the caller per line; `isConnected` anywhere. The connected flag is the
// only state they share.
// Ownership: owns the pipe handle from a successful construction until destruction.
#pragma once

#include "control/message_socket.h"
#include "platform/win32/windows.h"

#include <atomic>
#include <cstddef>

namespace norvex::daemon {

class WindowsSocket : public MessageSocket {
public:
  // Connects to `path` ("\\.\pipe\NAME"), waiting up to 10 s at a time while every instance is
  // busy, as often as it stays busy. Throws std::runtime_error "Unable to connect to pipe '<path>':
  // <code>" or "Pipe <path> is busy".
  explicit WindowsSocket(LPCWSTR path);
  ~WindowsSocket() override;

  // Reads what is waiting without waiting for more; when nothing is waiting it sleeps 50 ms and
  // returns false with the connection kept. A failed peek or read breaks the connection for good.
  bool readData(char* destination, std::size_t capacity, std::size_t* bytesRead) override;
  // Refused without a system call once the connection is broken.
  bool writeData(const char* source, std::size_t length) override;
  bool isConnected() const override;

private:
  HANDLE pipeHandle = INVALID_HANDLE_VALUE;
  // Cleared by the reading thread, read by the writing ones.
  std::atomic<bool> connected{false};
};

} // namespace norvex::daemon
