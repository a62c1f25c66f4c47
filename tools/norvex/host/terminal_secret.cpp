/*
 * Prompts on /dev/tty and reads one line from it byte by byte with echo off, keeping the
 * characters in a SecretString and putting the terminal settings back before returning.
 */
#include "host/terminal_secret.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

// EINTR retries; any other failure just ends the prompt early, and reading goes on.
void writeText(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(descriptor, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    done += static_cast<std::size_t>(count);
  }
}

} // namespace

std::optional<daemon::SecretString> readHiddenLine(const std::string& prompt) {
  // /dev/tty is the controlling terminal even when standard input and output are redirected.
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    return std::nullopt;
  }
  termios saved{};
  const bool haveSettings = ::tcgetattr(terminal, &saved) == 0;
  if (haveSettings) {
    termios hidden = saved;
    // With ECHO off typed characters stay hidden; ECHONL still echoes the newline, so the cursor
    // moves on after Enter.
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    ::tcsetattr(terminal, TCSAFLUSH, &hidden);
  }
  writeText(terminal, prompt);
  std::optional<daemon::SecretString> line = daemon::SecretString();
  for (;;) {
    char c = 0;
    // One byte per read, so nothing past the line end is taken from the terminal.
    const ssize_t count = ::read(terminal, &c, 1);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // End of input or a read error before a newline discards what was typed and gives nullopt.
    if (count <= 0) {
      line.reset();
      break;
    }
    if (c == '\n') {
      break;
    }
    line->push_back(c);
  }
  if (haveSettings) {
    ::tcsetattr(terminal, TCSAFLUSH, &saved);
  }
  ::close(terminal);
  // A terminal sending "\r\n" leaves a trailing carriage return: "abc\r" becomes "abc".
  if (line && !line->empty() && line->back() == '\r') {
    line->pop_back();
  }
  return line;
}

} // namespace norvex::tool
