// The argument list given to libfuse for one mount, built from fixed options and the
// comma-separated extra options of DOKAN_OPTIONS::MountOptions. Never passed through a shell. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvex::daemon {

// {"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex", ...}: each extra option (trimmed,
// empty ones dropped) as its own "-o" pair; "default_permissions" always (the kernel checks the
// shown modes); "ro" for a write-protected volume.
std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect);

} // namespace norvex::daemon
