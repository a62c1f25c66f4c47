// Turns SIGINT, SIGTERM and SIGHUP into a flag that a polling loop reads, so that a process asked
// to stop can unmount and exit in order instead of dying with its work half done.
//
// Threading: `installStopSignalHandlers` once, on the main thread, before other threads start (the
// handlers are process-wide); `stopSignal` may be read from any thread.
#pragma once

namespace norvex::daemon {

// Replaces the handlers of the three signals; later signals only record themselves. SIGPIPE is
// ignored as well, so a write to a closed socket fails with an error instead of killing the process.
void installStopSignalHandlers();

// The last stop signal received (SIGINT, SIGTERM or SIGHUP), 0 when none came yet.
int stopSignal();

// How many stop signals have arrived since the handlers were installed.
int stopSignalCount();

// The name of a signal number for messages ("SIGTERM"); "another signal" for the uncommon ones.
const char* signalName(int signal);

} // namespace norvex::daemon
