#include "daemon_exit.h"

#include "platform/process/stop_signals.h"

namespace norvex::tool {

std::string describeDaemonExit(const ExitStatus& status) {
  if (!status.exited) {
    return std::string("norvexd was ended by ") + daemon::signalName(status.signal) + " (signal " +
           std::to_string(status.signal) + "); if the drive is still listed, unmount it with fusermount3 -u";
  }
  const std::string code = " (exit code " + std::to_string(status.code) + ")";
  switch (status.code) {
  case normalDaemonExit: return "norvexd stopped normally" + code;
  case daemon::exitNotRun: return "norvexd stopped before the drive was mounted" + code;
  case daemon::exitMountFolder: return "norvexd could not prepare the mount point" + code;
  case daemon::exitDriverMissing:
    return "norvexd could not use the filesystem driver; is fuse3 installed and /dev/fuse usable?" + code;
  case daemon::exitDriverVersion: return "norvexd found a filesystem driver of the wrong version" + code;
  case daemon::exitDriverStart: return "norvexd could not start the filesystem driver" + code;
  case daemon::exitMountRefused: return "norvexd could not mount the drive; is the mount point free?" + code;
  case daemon::exitMountFailed: return "norvexd could not mount the drive" + code;
  case daemon::exitException: return "norvexd stopped on an error; its log above says which" + code;
  case daemon::exitExecFailed: return "norvexd could not be run" + code;
  default: return "norvexd failed" + code;
  }
}

int toolExitCode(const ExitStatus& status) {
  if (!status.exited) {
    return 128 + status.signal;
  }
  return status.code == normalDaemonExit ? 0 : status.code;
}

} // namespace norvex::tool
