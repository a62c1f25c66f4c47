// Crash reports: a fatal signal sends one short report to the controlling application's crash
// server, and no core file carries the keys.
//
// Threading: `keepOutOfCoreDumps` and `startCrashHandler` run once on the main thread at start-up;
// `prepareThreadForCrashReports` on each long-lived thread, for itself.
#pragma once

#include <string>

namespace norvex::daemon {

// One name with files/remove_folder.h: see there.
namespace Platform {

// Marks the process non-dumpable (PR_SET_DUMPABLE 0): no core file is written, so none holds a
// key, and other processes of the same user can neither attach to it nor read its memory,
// environment or command line. Crash reports still go out (startCrashHandler sends them over its
// socket). False, logged as an error, when the system refuses.
bool keepOutOfCoreDumps();

// Connects to the crash server at the named-pipe path ("\\.\pipe\NAME", the Unix socket given
// by unixSocketPathForPipe) and installs fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, on an alternate stack of the calling thread) that send one short report over that
// connection and then let the signal take its default course (a core dump, unless the process was
// kept out of them). The connect never blocks: a server whose queue stays full for 200 ms counts
// as no server, as does one that runs as neither our user nor root. No server: logs "Could not
// start out-of-process exception handler." and returns false.
bool startCrashHandler(std::u16string pipePath);

// Gives the calling thread an alternate signal stack of its own (taken down when the thread
// ends), so that a stack overflow on it is reported too: a thread that skips this still has its
// other faults reported, but an overflow of its stack ends the process without a report. Does
// nothing when no handler was started. Call it first thing on each long-lived thread.
void prepareThreadForCrashReports();

} // namespace Platform

} // namespace norvex::daemon
