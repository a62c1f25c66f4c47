// The daemon's exit code for the result of a mount. Pure; safe on any thread.
#pragma once

#include <cstdint>

namespace norvex::daemon {

// DOKAN_SUCCESS (the volume was mounted and later unmounted) gives exitNormal; each mount failure
// its exit code (platform/process/exit_codes.h), exitMountFailed for every value without one of its own.
std::uint32_t exitCodeForMountResult(int dokanResult);

} // namespace norvex::daemon
