// Which mount the kernel's table shows at a folder, so that the layer only ever takes off the
// mount it made itself: a folder may meanwhile carry another mount, on top or in its place.
// Pure parsing plus one read of /proc/self/mountinfo; any thread.
#pragma once

#include <optional>
#include <string>

namespace norvex::daemon {

// The device ("MAJ:MIN") of the topmost mount at `mountPoint` in `mountinfo` (the text of
// /proc/self/mountinfo, whose paths escape space, tab, newline and backslash as three octal digits);
// nullopt when nothing is mounted there.
std::optional<std::string> topMountDevice(const std::string& mountinfo, const std::string& mountPoint);

// The same from this process's own table now.
std::optional<std::string> currentTopMountDevice(const std::string& mountPoint);

} // namespace norvex::daemon
