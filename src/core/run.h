// The run of the daemon: builds the content encryptor factory, connects to the controlling
// application, starts the driver thread, serves the control channel on the calling (main) thread
// until the driver thread stops, the channel breaks or a stop signal arrives, and tears everything
// down in reverse order.
//
// Threading: main thread only; installs the process's stop-signal handlers.
#pragma once

#include "settings/settings.h"

namespace norvex::daemon {

// The daemon's exit code (platform/process/exit_codes.h): exitNormal after a normal run, exitNotRun when
// the run was stopped before the mount began, exitMountFolder to exitMountFailed when the mount
// failed, exitException when the driver thread caught an error (or the code an ExitCodeError
// carries). Throws every std::exception of the set-up and of the control channel, after stopping the
// driver thread (so the volume is unmounted); the entry turns those into exitException, or into the
// code of an ExitCodeError.
int runDaemon(const Settings& settings);

} // namespace norvex::daemon
