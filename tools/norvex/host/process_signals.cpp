#include "host/process_signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace norvex::tool {
namespace {

// Closes a process descriptor.
struct ProcessDescriptor {
  int fd;
  ~ProcessDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

} // namespace

int currentProcessId() { return static_cast<int>(::getpid()); }

int currentUserId() { return static_cast<int>(::getuid()); }

bool processExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::optional<std::uint64_t> processStartTime(int pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) {
    return std::nullopt;
  }
  // "PID (COMMAND) STATE ..." where COMMAND may hold anything, ")" too: the fields start after the
  // last ")". The start time is field 22; STATE is field 3.
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; number < 22; ++number) {
    fields >> field;
    if (number == 3 && field == "Z") {
      return std::nullopt; // ended; only its parent has not collected it yet
    }
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) {
    return std::nullopt;
  }
  return start;
}

bool askProcessToStop(int pid, std::uint64_t startTime) {
  if (pid <= 0) {
    return false;
  }
  // The descriptor holds on to the process that has the id now; only when that one started when
  // the recorded one did is it signalled, through the descriptor, whatever happens to the id.
  const ProcessDescriptor process{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (process.fd < 0 || processStartTime(pid) != startTime) {
    return false;
  }
  return ::syscall(SYS_pidfd_send_signal, process.fd, SIGTERM, nullptr, 0) == 0;
}

} // namespace norvex::tool
