// The daemon's exit code for the result of a mount. Pure; safe on any thread.
#pragma once

#include <cstdint>

namespace norvex::daemon {

// 0 (the volume was mounted and later unmounted) gives 4; the mount failures give 211 (driver not
// installed, -3), 212 (version, -7), 213 (start, -4), 215 (mount, -5) and 216 for every other
// value. 210 belongs to the mount directory and 214 is not used.
std::uint32_t exitCodeForMountResult(int dokanResult);

} // namespace norvex::daemon
