// Short helper programs run to their end: the passphrase program a person names with --extpass,
// and fusermount3.
//
// Threading: one thread; the caller's SIGCHLD handling is left alone (the child is reaped here).
#pragma once

#include <string>
#include <vector>

namespace norvex::tool {

struct CommandResult {
  bool started = false; // false: the program could not be run (`error` holds the errno)
  int error = 0;
  int exitCode = -1;  // 128 + N when signal N ended it
  std::string output; // what it wrote to standard output
};

// Runs `arguments[0]` (found through PATH) with `arguments`; standard input and error are this
// process's, standard output is collected.
CommandResult runProgram(const std::vector<std::string>& arguments);

// Runs `commandLine` through /bin/sh -c, as a person typed it.
CommandResult runShellCommand(const std::string& commandLine);

} // namespace norvex::tool
