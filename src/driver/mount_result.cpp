#include "driver/mount_result.h"

namespace norvex::daemon {

std::uint32_t exitCodeForMountResult(int dokanResult) {
  switch (dokanResult) {
  case 0: return 4;
  case -3: return 211;
  case -7: return 212;
  case -4: return 213;
  case -5: return 215;
  default: return 216;
  }
}

} // namespace norvex::daemon
