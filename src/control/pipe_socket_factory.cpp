/*
 * Builds the pipe path from the protocol prefix and the given name and opens a WindowsSocket on
 * it.
 */
#include "control/pipe_socket_factory.h"

#include "control/protocol.h"
#include "control/windows_socket.h"

namespace norvex::daemon {

std::unique_ptr<Socket> createPipeSocket(const std::u16string& name) {
  const std::u16string path = protocol::pipePrefix + name;
  return std::make_unique<WindowsSocket>(path.c_str());
}

} // namespace norvex::daemon
