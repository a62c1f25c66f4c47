/*
 * Maps the Dokan main result to the daemon's exit code: success and four known failure codes each
 * get their own code, and any other value gets exitMountFailed.
 */
#include "driver/mount_result.h"

#include "platform/dokan/dokan_main.h"
#include "platform/process/exit_codes.h"

namespace norvex::daemon {

std::uint32_t exitCodeForMountResult(int dokanResult) {
  switch (dokanResult) {
  case DOKAN_SUCCESS: return exitNormal;
  case DOKAN_DRIVER_INSTALL_ERROR: return exitDriverMissing;
  case DOKAN_VERSION_ERROR: return exitDriverVersion;
  case DOKAN_START_ERROR: return exitDriverStart;
  case DOKAN_MOUNT_ERROR: return exitMountRefused;
  default: return exitMountFailed;
  }
}

} // namespace norvex::daemon
