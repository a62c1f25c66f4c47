// One mount from start to end: serves the control socket, starts the daemon, answers it, passes
// on Ctrl-C, console commands and the used size, and waits for the daemon to end.
//
// Threading: runs on the main thread; installs the process's stop-signal handlers.
#pragma once

#include "mount_plan.h"

namespace norvex::tool {

// Returns the exit code of `norvex`: 0 when the daemon ended normally, its own code otherwise.
// Throws std::runtime_error when the control socket or the daemon cannot be set up.
int runMountSession(const MountPlan& plan, bool console);

} // namespace norvex::tool
