// One mount from start to end: serves the control socket, starts the daemon, answers it, passes
// on Ctrl-C, console commands and the used size, and waits for the daemon to end.
//
// Threading: runs on the main thread; installs the process's stop-signal handlers.
#pragma once

#include "mount_plan.h"

namespace norvex::tool {

class Background;

struct SessionOptions {
  bool console = false;
  // Set in the background child: told once the drive is ready, so the waiting parent can end.
  Background* background = nullptr;
};

// Returns the exit code of `norvex`: 0 when the daemon ended normally, its own code otherwise.
// Throws std::runtime_error when the control socket or the daemon cannot be set up. While the
// drive is mounted, a record of it lets `norvex status` and `norvex unmount` find it.
int runMountSession(const MountPlan& plan, const SessionOptions& options);

// The last line the daemon wrote to `logFile` after byte `from`, or empty.
std::string lastLogLine(const std::string& logFile, std::uint64_t from);

} // namespace norvex::tool
