// Where the running program lives, so that companion programs are found beside it and never
// through PATH.
#pragma once

#include <string>

namespace norvex::tool {

// The folder of the running executable (from /proc/self/exe). Throws std::runtime_error.
std::string executableFolder();

} // namespace norvex::tool
