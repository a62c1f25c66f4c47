/*
 * Gathers standard input without blocking by polling with a zero timeout and reading only what is
 * waiting. It splits the buffered text into lines, and any incomplete tail stays in pending_ for
 * the next call.
 */
#include "host/console_input.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace norvex::tool {

std::vector<std::string> ConsoleInput::takeLines() {
  while (!ended_) {
    pollfd entry{0, POLLIN, 0};
    // A zero timeout returns at once. When nothing is waiting, the loop stops and only
    // already-buffered text is split.
    if (::poll(&entry, 1, 0) <= 0) {
      break;
    }
    char buffer[4096];
    const ssize_t count = ::read(0, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      ended_ = true;
      break;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For example, pending_ "a\r\nb" yields "a" with its \r removed and keeps "b" for later.
  for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
    std::string line = pending_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  pending_.erase(0, start);
  // Only after end of input is a trailing line without a newline delivered. An empty tail adds
  // nothing.
  if (ended_ && !pending_.empty()) {
    lines.push_back(std::move(pending_));
    pending_.clear();
  }
  return lines;
}

} // namespace norvex::tool
