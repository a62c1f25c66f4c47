// The listening end of the control channel: a Unix stream socket that only its owner may open
// (mode 0600) and that accepts exactly one peer, which must run as the same user.
//
// Threading: one thread. Ownership: owns the socket and its file; the file is removed as soon as
// the peer is accepted (nobody else may connect afterwards) or when the object is destroyed.
#pragma once

#include "host/stream_connection.h"

#include <memory>
#include <string>

namespace norvex::tool {

class ControlListener {
public:
  // Creates the socket file at `path`, which must not exist yet. Throws std::runtime_error with
  // the path and the system's reason when it cannot.
  explicit ControlListener(std::string path);
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;
  ~ControlListener();

  const std::string& path() const { return path_; }

  // Waits up to `timeoutMs` for the peer. Null when none came in time. A peer of another user is
  // turned away (closed) and the wait goes on with the next one.
  std::unique_ptr<StreamConnection> accept(int timeoutMs);

private:
  void close();

  std::string path_;
  int descriptor_ = -1;
};

// A fresh socket name for this run: "norvex-<pid>-<16 random hexadecimal digits>".
std::string freshControlSocketName();

// The folder of this user's pipes (daemon::pipeFolder: $XDG_RUNTIME_DIR, else a private folder
// under /tmp). Throws std::runtime_error with the reason when that folder is refused.
std::string runtimeFolder();

} // namespace norvex::tool
