// The two sides of starting a program in a forked child: the child resets what it inherited and,
// when the exec fails, reports why through a pipe that closes on exec; the parent reads that
// report. Shared by ChildProcess and runProgram.
#pragma once

namespace norvex::tool {

// Child side, between fork and exec: default SIGPIPE handling and no blocked signals, as a freshly
// started program expects. Async-signal-safe.
void resetSignalsForExec();

// Child side, after the exec returned: writes errno to `reportDescriptor` and ends the child with
// exitExecFailed. Async-signal-safe.
[[noreturn]] void reportExecFailure(int reportDescriptor);

// Parent side, once its copy of the write end is closed: waits for the report and closes
// `reportDescriptor`. The child's errno when its exec failed, 0 when the program runs.
int readExecReport(int reportDescriptor);

} // namespace norvex::tool
