/*
 * saveCrashReport names each report by UTC time and the pid found in its text, adds a number when
 * that name is taken, trims the folder to keptCrashReports, then writes the file.
 * takeUnmentionedCrashReports lists the report names and drops those sorting at or before the name
 * stored in the "mentioned" file. It stores the newest remaining name there and returns the rest.
 */
#include "crash_reports.h"

#include "host/secret_file.h"
#include "platform/process/pipe_path.h"
#include "user_folders.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// The pipe the daemon's crash reporter connects to (see the daemon's entry).
constexpr char16_t crashPipe[] = u"\\\\.\\pipe\\tolm-breakpad";
constexpr const char* mentionedFile = "mentioned";

bool isReportName(const std::string& name) { return name.starts_with("norvexd-") && name.ends_with(".txt"); }

// Removes the oldest reports (by the time they were written) beyond the newest `kept`.
void removeOldReports(const std::string& folder, std::size_t kept) {
  std::vector<std::pair<fs::file_time_type, fs::path>> reports;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    // Entries whose write time cannot be read are left out of the count and are never removed.
    if (isReportName(it->path().filename().string()) && !timeError) {
      reports.emplace_back(written, it->path());
    }
  }
  if (reports.size() <= kept) {
    return;
  }
  // Written in the same tick: a later name of one second (norvexd-...-10.txt after -9.txt) is
  // longer or, as long, greater.
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    const std::string& left = a.second.native();
    const std::string& right = b.second.native();
    return std::forward_as_tuple(a.first, left.size(), left) < std::forward_as_tuple(b.first, right.size(), right);
  });
  // For example, with 12 reports and kept at 9, i runs from 0 to 2, removing the three oldest so
  // that 9 remain.
  for (std::size_t i = 0; i + kept < reports.size(); ++i) {
    fs::remove(reports[i].second, error);
  }
}

std::string reportPid(const std::string& report) {
  std::smatch match;
  // The pid is the first run of digits after "pid: " in the report text; without one, the name
  // carries "unknown".
  return std::regex_search(report, match, std::regex("pid: ([0-9]+)")) ? match[1].str() : "unknown";
}

} // namespace

std::string crashServerPath() {
  const auto path = daemon::unixSocketPathForPipe(crashPipe);
  if (!path) {
    throw std::runtime_error("The crash report pipe has no socket path");
  }
  return *path;
}

std::string crashFolder() { return stateFolder() + "/crashes"; }

std::string saveCrashReport(const std::string& report) {
  const std::string folder = crashFolder();
  createPrivateFolders(folder);
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
  const std::string base = folder + "/norvexd-" + stamp + "-" + reportPid(report);
  std::string path = base + ".txt";
  // symlink_status makes even a dangling link at that name count as taken, so the next number is
  // tried instead.
  for (int n = 2; fs::exists(fs::symlink_status(path)); ++n) {
    path = base + "-" + std::to_string(n) + ".txt";
  }
  // Before the new one is written, so that it is never among those removed.
  removeOldReports(folder, keptCrashReports - 1);
  createSecretFile(path, report);
  return path;
}

std::vector<std::string> takeUnmentionedCrashReports() {
  const std::string folder = crashFolder();
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isReportName(name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::string newestMentioned;
  // When the mentioned file is missing or empty, newestMentioned stays empty, which sorts before
  // every report name, so all names are kept.
  std::getline(std::ifstream(folder + "/" + mentionedFile), newestMentioned);
  // Names up to and including the stored one are dropped; only names sorting after it remain.
  names.erase(names.begin(), std::upper_bound(names.begin(), names.end(), newestMentioned));
  if (!names.empty()) {
    // The note only moves forward when there is something new to return.
    writeSecretFileAtomically(folder + "/" + mentionedFile, names.back() + "\n", true);
  }
  return names;
}

} // namespace norvex::tool
