// Newline framing over a raw byte transport: a fixed 64 KiB receive buffer, lines handed to the
// handler in place, and one write per outgoing line. Subclasses supply `readData`/`writeData`.
//
// Threading: `readLine` and the whole receive state belong to the reading thread. `writeLine`
// keeps no state, so concurrent calls are safe as far as `writeData` is; serialising whole lines
// between threads is the caller's business (CommunicationSocket does it).
// Ownership: the socket owns its buffer for its whole life.
#pragma once

#include "control/socket.h"

#include <cstddef>
#include <memory>

namespace norvex::daemon {

class MessageSocket : public Socket {
public:
  // The longest line that can be delivered is one byte shorter (its newline needs the last byte).
  static constexpr std::size_t bufferCapacity = 65536;

  MessageSocket();
  MessageSocket(const MessageSocket&) = delete;
  MessageSocket& operator=(const MessageSocket&) = delete;
  ~MessageSocket() override;

  // A line longer than the buffer is dropped whole, with an error record; reading goes on after
  // its newline. A partial line stays buffered until a later call completes it.
  void readLine(const LineHandler& handler) override;
  void writeLine(const std::string& text) override;

  // True when bytes (possibly none) were read into `destination`; false when nothing was waiting
  // or the transport failed. Never throws.
  virtual bool readData(char* destination, std::size_t capacity, std::size_t* bytesRead) = 0;
  // True when the whole of [source, source + length) was accepted. Never throws.
  virtual bool writeData(const char* source, std::size_t length) = 0;

private:
  std::size_t consumed = 0; // first byte not yet delivered or dropped
  std::size_t filled = 0;   // one past the last received byte
  const std::size_t capacity = bufferCapacity;
  std::unique_ptr<char[]> buffer;
  bool skipping = false; // the rest of an oversized line is being dropped
};

} // namespace norvex::daemon
