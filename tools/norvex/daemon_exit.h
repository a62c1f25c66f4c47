// What the daemon's exit tells the person who started it. norvex learns why the daemon stopped
// from its exit code alone: the refusals a person can mend have codes of their own
// (platform/process/exit_codes.h), so no log text is searched and no log level hides them.
#pragma once

#include "host/child_process.h"
#include "platform/process/exit_codes.h"

#include <string>

namespace norvex::tool {

// The daemon's exit code after a normal run.
constexpr int normalDaemonExit = daemon::exitNormal;

// A sentence for a daemon exit that was not normal, for example "norvexd could not mount the
// drive; is the mount point free? (exit code 215)". A refusal names `storage` and says what to do.
std::string describeDaemonExit(const ExitStatus& status, const std::string& storage);

// Whether the daemon's own sentence says all there is: a refusal with a code of its own, or a
// normal end.
bool exitExplainsItself(const ExitStatus& status);

// Where the daemon's own record of an exit that did not explain itself is, for the person:
// "see the log at LOG" when the daemon's output went to `logFile`, this run wrote to it
// (`logWritten`) and `logLevel` lets its errors through, "its log above says more" when it went to
// this terminal (`logFile` empty), or how to see it when the level hides errors. Empty after a
// signal (no record; a crash report instead), an exit that explains itself, or a log this run left
// empty.
std::string logHint(const ExitStatus& status, const std::string& logFile, const std::string& logLevel, bool logWritten);

// Whether the daemon logs its errors at `logLevel` (the first letter counts, as in the daemon;
// only FATAL hides them).
bool logLevelShowsErrors(const std::string& logLevel);

// The exit code of `norvex` itself: 0 after a normal run, the daemon's code otherwise, and
// 128 + the signal when a signal ended the daemon.
int toolExitCode(const ExitStatus& status);

} // namespace norvex::tool
