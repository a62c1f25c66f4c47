#include "host/process_signals.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace norvex::tool {

int currentProcessId() { return static_cast<int>(::getpid()); }

bool processExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool askProcessToStop(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

} // namespace norvex::tool
