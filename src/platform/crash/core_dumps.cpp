// Platform::keepOutOfCoreDumps: the daemon holds the key text, the content key and the name key for
// its whole life; a core file would carry all three to wherever cores are collected.
#include "platform/crash/crash_handler.h"

#include "platform/logging/log.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>

namespace norvex::daemon {

bool Platform::keepOutOfCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    const int error = errno;
    LOG_ERROR << "Could not keep the process out of core dumps: " << std::strerror(error);
    return false;
  }
  return true;
}

} // namespace norvex::daemon
