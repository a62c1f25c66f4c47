#include "control/windows_socket.h"

#include "platform/logging/log.h"
#include "platform/text/text.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace norvex::daemon {

namespace {

constexpr DWORD busyWaitMilliseconds = 10000;
constexpr auto idleSleep = std::chrono::milliseconds(50);

// For the error messages only; each UTF-16 unit is encoded on its own, so no path can fail here.
std::string narrowPath(LPCWSTR path) { return toStoredUtf8(path); }

} // namespace

WindowsSocket::WindowsSocket(LPCWSTR path) {
  for (;;) {
    pipeHandle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pipeHandle != INVALID_HANDLE_VALUE) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      throw std::runtime_error("Unable to connect to pipe '" + narrowPath(path) + "': " + std::to_string(error));
    }
    // Another client may take the freed instance first; then we wait again.
    if (!WaitNamedPipeW(path, busyWaitMilliseconds)) {
      throw std::runtime_error("Pipe " + narrowPath(path) + " is busy");
    }
  }
  LOG_INFO << "Windows pipe is connected";
  connected = true;
}

WindowsSocket::~WindowsSocket() {
  DisconnectNamedPipe(pipeHandle);
  CloseHandle(pipeHandle);
}

bool WindowsSocket::readData(char* destination, std::size_t capacity, std::size_t* bytesRead) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipeHandle, nullptr, 0, nullptr, &waiting, nullptr)) {
    LOG_ERROR << "Windows pipe failure: " << GetLastError();
    connected = false;
    return false;
  }
  if (waiting == 0) {
    std::this_thread::sleep_for(idleSleep);
    return false;
  }
  // Asking for the whole capacity is safe: bytes are waiting, so the read returns at once.
  const auto request = static_cast<DWORD>(std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (request > 0 && !ReadFile(pipeHandle, destination, request, &count, nullptr)) {
    LOG_ERROR << "Windows pipe failure: " << GetLastError();
    connected = false;
    return false;
  }
  LOG_VERBOSE << "Windows Pipe data read " << count;
  *bytesRead = count;
  return true;
}

bool WindowsSocket::writeData(const char* source, std::size_t length) {
  if (!connected) {
    return false;
  }
  if (length > std::numeric_limits<DWORD>::max()) {
    return false;
  }
  DWORD written = 0;
  // A short count would leave half a line on the pipe; it is no success.
  return WriteFile(pipeHandle, source, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

bool WindowsSocket::isConnected() const { return connected; }

} // namespace norvex::daemon
