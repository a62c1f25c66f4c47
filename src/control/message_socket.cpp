/*
 * Frames a byte stream into newline-ended lines in one fixed buffer: readLine appends readData's
 * bytes at `filled`, delivers each complete line from `consumed`, and compacts or drops only when
 * the buffer is full; writeLine sends text plus newline in one writeData call.
 */
#include "control/message_socket.h"

#include "platform/logging/log.h"

#include <cstring>
#include <stdexcept>

namespace norvex::daemon {

MessageSocket::MessageSocket() : buffer(std::make_unique<char[]>(bufferCapacity)) {}

MessageSocket::~MessageSocket() = default;

void MessageSocket::readLine(const LineHandler& handler) {
  char* const data = buffer.get();
  for (;;) {
    std::size_t bytesRead = 0;
    // Returns when readData reports nothing waiting or a failure; partial lines and offsets stay
    // for the next call.
    if (!readData(data + filled, capacity - filled, &bytesRead)) {
      return;
    }
    filled += bytesRead;

    // Hand out every complete line already here before reading again.
    for (;;) {
      const void* found = std::memchr(data + consumed, '\n', filled - consumed);
      if (found == nullptr) {
        break;
      }
      const char* newline = static_cast<const char*>(found);
      if (skipping) {
        skipping = false; // the dropped line ends here
      } else {
        handler(data + consumed, newline);
      }
      // Only after the handler returned: a line whose handler throws stays in the buffer.
      consumed = static_cast<std::size_t>(newline - data) + 1;
    }

    if (filled < capacity) {
      continue;
    }
    LOG_INFO << "Incomplete command read from pipe.";
    // A full buffer with no newline at all: it is discarded and the rest of that line dropped up
    // to its newline.
    if (consumed == 0) {
      LOG_ERROR << "Received message larger than " << capacity << ", skipping.";
      skipping = true;
      filled = 0;
    } else {
      LOG_VERBOSE << "Buffer full, moving contents";
      std::memmove(data, data + consumed, filled - consumed);
      filled -= consumed;
      consumed = 0;
    }
  }
}

void MessageSocket::writeLine(const std::string& text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  if (!writeData(line.data(), line.size())) {
    throw std::runtime_error("Unable to write data");
  }
}

} // namespace norvex::daemon
