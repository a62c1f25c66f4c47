// One connected stream socket: the control channel between the controlling application and the
// daemon. Moves bytes only; the line framing and the messages live with the caller.
//
// Threading: one thread uses the object. Ownership: the object owns the descriptor and closes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvex::tool {

class StreamConnection {
public:
  explicit StreamConnection(int descriptor) : descriptor_(descriptor) {}
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  ~StreamConnection();

  // Waits up to `timeoutMs` for bytes and appends what has arrived to `out`. Returns false once
  // the peer has closed its end or the connection failed (then `isOpen` is false for good).
  bool readAvailable(std::string& out, int timeoutMs);
  // Sends all of `data`; false when the peer is gone. Never raises SIGPIPE.
  bool writeAll(std::string_view data);
  bool isOpen() const { return open_; }

private:
  int descriptor_;
  bool open_ = true;
};

} // namespace norvex::tool
