// The daemon's crash reports as norvex keeps them: one file each under stateFolder()/crashes,
// named by the time they arrived, and a note of the newest one already mentioned to the person.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace norvex::tool {

// The Unix socket the daemon's crash reporter connects to, from the pipe name it is built with.
std::string crashServerPath();

// stateFolder()/crashes.
std::string crashFolder();

// How many reports the folder keeps: a daemon that crashes at every mount must not fill the disk.
constexpr std::size_t keptCrashReports = 10;

// Writes `report` (mode 0600) as crashes/norvexd-<UTC YYYYMMDD-HHMMSS>-<pid>.txt and removes the
// oldest reports beyond keptCrashReports; returns the path.
std::string saveCrashReport(const std::string& report);

// The names of the reports that arrived after the newest one mentioned, oldest first; marks them
// all mentioned.
std::vector<std::string> takeUnmentionedCrashReports();

} // namespace norvex::tool
