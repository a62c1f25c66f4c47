// A child program started in a process group of its own, so that a Ctrl-C on the terminal reaches
// only the parent, which then decides how the child ends.
//
// Threading: one thread. Ownership: the object reaps the child it started; destroying it while the
// child runs leaves the child running (it notices its parent's socket closing on its own).
#pragma once

#include "platform/secrets/secret_memory.h"

#include <optional>
#include <string>
#include <vector>

namespace norvex::tool {

struct ExitStatus {
  bool exited = false; // true: `code` holds the exit code; false: `signal` ended the process
  int code = 0;
  int signal = 0;
};

class ChildProcess {
public:
  // Runs `program` with no arguments but its own name and exactly `environment` ("NAME=value"
  // entries, in wiped memory since they may carry a key; nothing of this process's environment is
  // passed on). Standard input is /dev/null;
  // standard output and error are shared, or appended to `outputFile` when it is given (created
  // 0600, never through a link). Throws std::runtime_error when the program cannot start.
  ChildProcess(const std::string& program, const std::vector<daemon::SecretString>& environment,
               const std::string& outputFile = "");
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The status once the child has ended; nullopt while it runs. Never blocks.
  std::optional<ExitStatus> poll();
  // Blocks until the child has ended.
  ExitStatus wait();
  // SIGTERM, or SIGKILL, to the child's process group; nothing once the child is reaped.
  void terminate();
  void kill();

private:
  int pid_ = -1;
  std::optional<ExitStatus> status_;
};

} // namespace norvex::tool
