/*
 * Marks the process non-dumpable through prctl and returns 0 or the errno.
 */
#include "host/core_dumps.h"

#include <cerrno>
#include <sys/prctl.h>

namespace norvex::tool {

int keepOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : errno; }

} // namespace norvex::tool
