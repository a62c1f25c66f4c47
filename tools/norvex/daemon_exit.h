// What the daemon's exit tells the person who started it.
#pragma once

#include "host/child_process.h"
#include "platform/process/exit_codes.h"

#include <string>

namespace norvex::tool {

// The daemon's exit code after a normal run.
constexpr int normalDaemonExit = daemon::exitNormal;

// A sentence for a daemon exit that was not normal, for example "norvexd could not mount the
// drive (exit code 215)".
std::string describeDaemonExit(const ExitStatus& status);

// The exit code of `norvex` itself: 0 after a normal run, the daemon's code otherwise, and
// 128 + the signal when a signal ended the daemon.
int toolExitCode(const ExitStatus& status);

} // namespace norvex::tool
