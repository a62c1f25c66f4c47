/*
 * Runs a helper program to its end and returns its standard output, exit code or exec errno. The
 * parent first reads the output pipe until end of file, then reads the exec report, then reaps the
 * child. runShellCommand is runProgram applied to /bin/sh -c.
 */
#include "host/command_runner.h"

#include "host/child_exec.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::tool {

CommandResult runProgram(const std::vector<std::string>& arguments) {
  CommandResult result;
  if (arguments.empty()) {
    // An empty argument list is refused without forking.
    result.error = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int output[2];
  int report[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    ::close(output[0]);
    ::close(output[1]);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno;
    for (int descriptor : {output[0], output[1], report[0], report[1]}) {
      ::close(descriptor);
    }
    return result;
  }
  // Only standard output is redirected. The dup2 copy outlives exec, while both pipe ends close at
  // exec because of O_CLOEXEC.
  if (pid == 0) {
    ::dup2(output[1], 1);
    resetSignalsForExec();
    ::execvp(argv[0], argv.data());
    reportExecFailure(report[1]);
  }
  ::close(output[1]);
  ::close(report[1]);
  char buffer[4096];
  // Output is read before waiting, so a child that fills the pipe is never left blocked. End of
  // file comes once every holder of the write end has closed it.
  for (;;) {
    const ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(output[0]);
  // By now the exec has either happened or failed, so this read does not block.
  const int error = readExecReport(report[0]);
  int status = 0;
  // The child is reaped even when its exec failed, so no zombie remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (error != 0) {
    result.error = error;
    return result;
  }
  result.started = true;
  // For example, a program killed by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

CommandResult runShellCommand(const std::string& commandLine) { return runProgram({"/bin/sh", "-c", commandLine}); }

} // namespace norvex::tool
