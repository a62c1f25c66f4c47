/*
 * Starts a program in its own process group with an exact environment and an optional log file. It
 * also tracks the program's end. The constructor prepares argv, envp and the log descriptor before
 * fork, execs in the child, and then reads the exec report through child_exec. It throws after
 * reaping the child if the exec failed. poll and wait fill the cached status_ from waitpid.
 * terminate and kill signal the whole group only while status_ is empty.
 */
#include "host/child_process.h"

#include "host/child_exec.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

// A status that is neither an exit nor a signal (for example, a stop) leaves all fields at their
// defaults.
ExitStatus fromWaitStatus(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<daemon::SecretString>& environment,
                           const std::string& outputFile) {
  // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
  std::vector<char*> envp;
  for (const auto& entry : environment) {
    // envp points into `environment` and argv into `program`. Both outlive execve because this
    // constructor holds them for the whole call.
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  int output = -1;
  if (!outputFile.empty()) {
    // The log file is opened before fork, so a failure throws in the parent with no child started.
    output = ::open(outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output < 0) {
      throw std::runtime_error("Unable to open the log file '" + outputFile + "': " + std::strerror(errno));
    }
  }
  // A pipe that closes on exec tells the parent whether the exec worked, and why not.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (output >= 0) {
      ::close(output);
    }
    throw std::runtime_error(std::string("Unable to start '") + program + "': " + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (output >= 0) {
      ::close(output);
    }
    throw std::runtime_error(std::string("Unable to start '") + program + "': " + std::strerror(error));
  }
  if (pid == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);
    resetSignalsForExec();
    // Unlike `output`, this descriptor has no O_CLOEXEC. If open returned 0, it is already
    // standard input and must not be closed.
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) {
      ::dup2(input, 0);
      if (input != 0) {
        ::close(input);
      }
    }
    // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 survive the exec
    // while the original `output` closes.
    if (output >= 0) {
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    ::execve(program.c_str(), argv, envp.data());
    // This line is reached only when execve returned, that is, when it failed.
    reportExecFailure(report[1]);
  }
  // Set the group from both sides, so that no signal to the group can race the child's own call.
  ::setpgid(pid, pid);
  ::close(report[1]);
  if (output >= 0) {
    ::close(output);
  }
  // Blocks until the exec succeeds (the pipe closes) or the child writes its errno.
  const int error = readExecReport(report[0]);
  // pid_ is set before wait(), because wait() uses it to reap the failed child and so leave no
  // zombie.
  pid_ = pid;
  if (error != 0) {
    wait();
    throw std::runtime_error(std::string("Unable to start '") + program + "': " + std::strerror(error));
  }
}

std::optional<ExitStatus> ChildProcess::poll() {
  if (!status_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Errors also leave status_ empty.
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      status_ = fromWaitStatus(status);
    }
  }
  return status_;
}

ExitStatus ChildProcess::wait() {
  while (!status_) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, 0);
    if (result == pid_) {
      status_ = fromWaitStatus(status);
    } else if (result < 0 && errno != EINTR) {
      // A waitpid failure other than EINTR (for example, ECHILD) records an all-default status, so
      // the loop ends.
      status_ = ExitStatus{};
    }
  }
  return *status_;
}

void ChildProcess::terminate() {
  if (!status_) {
    ::kill(-pid_, SIGTERM);
  }
}

void ChildProcess::kill() {
  if (!status_) {
    ::kill(-pid_, SIGKILL);
  }
}

} // namespace norvex::tool
