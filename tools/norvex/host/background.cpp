/*
 * Detaches into the background through fork, with a close-on-exec pipe as the channel between
 * parent and child. start() gives each side a Background holding its own pipe end. The child calls
 * reportReady once, which writes the message, closes the pipe and sends stdout and stderr to a
 * file. The parent calls awaitReady, which reads until the pipe reaches end of file. It returns
 * the message, or reaps the child and reports its exit code when nothing arrived.
 */
#include "host/background.h"

#include "platform/process/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::tool {

Background Background::start() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("Unable to go to the background: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error(std::string("Unable to go to the background: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    // Standard input moves to /dev/null, so the detached child never reads the terminal. If the
    // open fails, the child keeps its inherited input.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0) {
      ::dup2(input, 0);
      ::close(input);
    }
    // A child value of 0 is what makes isChild() true. The child keeps only the write end.
    return Background(0, report[1]);
  }
  ::close(report[1]);
  return Background(pid, report[0]);
}

// The moved-from object gets descriptor_ -1, so its destructor does not close the pipe that now
// belongs to this one.
Background::Background(Background&& other) noexcept : child_(other.child_), descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

Background::~Background() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

void Background::reportReady(const std::string& message, const std::string& outputFile) {
  if (descriptor_ < 0) {
    return;
  }
  // Loops over short writes and EINTR. Any other failure, or a write of 0, gives up quietly and
  // still goes on to close the pipe.
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t count = ::write(descriptor_, message.data() + done, message.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  ::close(descriptor_);
  descriptor_ = -1;
  // O_NOFOLLOW refuses a symbolic link at `outputFile`. If the file cannot be opened, /dev/null is
  // used instead, so later output still never reaches the terminal.
  int output = ::open(outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (output < 0) {
    output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (output >= 0) {
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::close(output);
  }
}

std::optional<std::string> Background::awaitReady(int& exitCode) {
  std::string message;
  bool forwarded = false;
  for (;;) {
    // A stop signal is forwarded only once, however many arrive later.
    if (!forwarded && daemon::stopSignalCount() > 0) {
      ::kill(child_, SIGTERM);
      forwarded = true;
    }
    pollfd entry{descriptor_, POLLIN, 0};
    // The 100 ms timeout makes the loop check for stop signals regularly even when the child
    // writes nothing.
    const int ready = ::poll(&entry, 1, 100);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready <= 0) {
      continue;
    }
    char buffer[1024];
    const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // End of file means the child closed the pipe, either through reportReady or by exiting.
    if (count <= 0) {
      break;
    }
    message.append(buffer, static_cast<std::size_t>(count));
  }
  // Any bytes at all count as ready. In that case the child is left running and is not reaped.
  if (!message.empty()) {
    return message;
  }
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0) {
    if (errno != EINTR) {
      exitCode = 1;
      return std::nullopt;
    }
  }
  // For example, a child killed by SIGTERM (15) gives 143. A failed waitpid gives 1.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::nullopt;
}

} // namespace norvex::tool
