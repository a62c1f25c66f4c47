// Whether a Unix stream socket's listener could take one more connection, asked of the kernel
// (sock_diag) without connecting, so that waiting for a free pipe never shows the server a
// stray connection. Stateless and thread-safe.
#pragma once

#include <string>

namespace norvex::daemon {

enum class ListenerState {
  Missing, // no socket at the path, or nobody listening on it
  Busy,    // the listen queue is full
  Free,    // a connection would be taken
  Unknown, // the kernel would not say (sock_diag unavailable)
};

ListenerState listenerState(const std::string& socketPath);

} // namespace norvex::daemon
