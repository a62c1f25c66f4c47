// The line transport that the control protocol is written against.
//
// Threading: `readLine` belongs to one reading thread; `writeLine` may be called from several
// threads, each line leaving in one piece; `isConnected` from any thread.
#pragma once

#include <functional>
#include <string>

namespace norvex::daemon {

// One received line [first, last): `last` points at its newline, which is not part of the line; a
// carriage return before it is. Both pointers are valid only during the call.
using LineHandler = std::function<void(const char* first, const char* last)>;

class Socket {
public:
  virtual ~Socket() = default;

  // Calls `handler` for every complete line that has arrived, in order, and returns when nothing
  // more is waiting or the transport failed. An exception from `handler` passes through.
  virtual void readLine(const LineHandler& handler) = 0;
  // Sends `text` (a single line, without newline) and one newline; throws std::runtime_error
  // "Unable to write data" when the transport refuses it.
  virtual void writeLine(const std::string& text) = 0;
  // False once the transport has failed; it never comes back.
  virtual bool isConnected() const = 0;
};

} // namespace norvex::daemon
