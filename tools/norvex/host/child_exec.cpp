/*
 * Implements the two halves of reporting exec failures through a close-on-exec pipe. The child
 * writes its errno when exec returns, and the parent reads it. End of file with no data means the
 * exec succeeded.
 */
#include "host/child_exec.h"

#include "platform/process/exit_codes.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace norvex::tool {

void resetSignalsForExec() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void reportExecFailure(int reportDescriptor) {
  const int error = errno;
  // Only the raw errno is sent, as sizeof(int) bytes. The write result is ignored because the
  // child exits right after.
  [[maybe_unused]] auto written = ::write(reportDescriptor, &error, sizeof error);
  ::_exit(daemon::exitExecFailed);
}

int readExecReport(int reportDescriptor) {
  int error = 0;
  ssize_t count;
  do {
    count = ::read(reportDescriptor, &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  ::close(reportDescriptor);
  // A read of 0 bytes (the pipe closed by a successful exec) or a partial read gives 0.
  return count == sizeof error ? error : 0;
}

} // namespace norvex::tool
