/*
 * Reads the kernel's mount table for this process, turns each line into a MountEntry, and judges
 * whether a path can take a new drive mount. parseMounts does the parsing and unescaping, and
 * findMount, currentMount and currentMounts build on it. checkMountPoint combines the table with
 * the path's own status: it unmounts a stale drive of ours through fusermount3, then accepts only
 * a missing path or an empty folder (any folder with allowNonEmpty).
 */
#include "mount_point_check.h"

#include "host/command_runner.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// The kernel writes space, tab, newline and backslash in mount paths as three octal digits.
std::string unescape(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The backslash must be followed by three octal digits within the field: "\012" becomes a
    // newline, and a backslash too close to the end is kept as it is.
    const bool octalEscape = field[i] == '\\' && i + 4 <= field.size() &&
                             field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos;
    if (octalEscape) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      // Together with the loop's increment, this skips the three digits.
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::string readMountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both type names count as a drive of ours.
bool isOurDriveType(const std::string& type) { return type == "fuse.norvex" || type == "fuse.norvexd"; }

std::string describe(const MountEntry& entry) { return entry.source + " (" + entry.fileSystemType + ")"; }

} // namespace

std::vector<MountEntry> parseMounts(const std::string& mountinfo) {
  std::vector<MountEntry> entries;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) {
      words.push_back(word);
    }
    // Optional fields start at index 6 and run until the lone "-". When no "-" is found, separator
    // ends at words.size() and the line is dropped below.
    std::size_t separator = 6;
    while (separator < words.size() && words[separator] != "-") {
      ++separator;
    }
    // A kept line needs a mount point and, after the separator, both a type and a source; missing
    // super options become empty.
    if (words.size() < 5 || separator + 2 >= words.size()) {
      continue;
    }
    // Commas around the options let ",ro," match "ro" only as a whole option, whether it is first,
    // last or in between.
    const std::string options = "," + words[5] + ",";
    entries.push_back(MountEntry{
        unescape(words[4]), words[separator + 1], unescape(words[separator + 2]), std::atoi(words[0].c_str()), words[2],
        separator + 3 < words.size() ? words[separator + 3] : "", options.find(",ro,") != std::string::npos});
  }
  return entries;
}

std::optional<MountEntry> findMount(const std::string& mountinfo, const std::string& path) {
  std::optional<MountEntry> found;
  for (MountEntry& entry : parseMounts(mountinfo)) {
    // There is no break: a later match replaces an earlier one, so the topmost of stacked mounts
    // is returned.
    if (entry.mountPoint == path) {
      found = std::move(entry);
    }
  }
  return found;
}

bool isDriveMount(const MountEntry& entry) { return isOurDriveType(entry.fileSystemType); }

std::optional<int> mountOwner(const MountEntry& entry) {
  std::istringstream options(entry.superOptions);
  for (std::string option; std::getline(options, option, ',');) {
    // Only "user_id=" followed by one or more digits counts: "user_id=1000" gives 1000, while
    // "user_id=" or "user_id=x" are passed over.
    if (option.rfind("user_id=", 0) == 0 && option.size() > 8 &&
        option.find_first_not_of("0123456789", 8) == std::string::npos) {
      return std::atoi(option.c_str() + 8);
    }
  }
  return std::nullopt;
}

std::optional<MountEntry> currentMount(const std::string& path) { return findMount(readMountinfo(), path); }

std::vector<MountEntry> currentMounts() { return parseMounts(readMountinfo()); }

std::string checkMountPoint(const std::string& path, bool allowNonEmpty) {
  std::string notice;
  std::error_code error;
  // Its error is kept because a FUSE mount whose daemon is gone answers with not_connected, which
  // marks the mount below as stale.
  fs::file_status status = fs::status(path, error);
  if (auto entry = currentMount(path)) {
    const bool stale = error == std::errc::not_connected;
    // A live mount of any kind, or a stale mount of another file system, is refused; only a stale
    // drive of ours is cleaned up.
    if (!stale || !isOurDriveType(entry->fileSystemType)) {
      throw std::runtime_error("Something is already mounted at '" + path + "': " + describe(*entry) +
                               ". Unmount it first, or choose another mount point.");
    }
    const CommandResult result = runProgram({"fusermount3", "-u", "--", path});
    if (!result.started || result.exitCode != 0) {
      throw std::runtime_error("A drive left mounted at '" + path +
                               "' by a daemon that is gone could not be unmounted (" +
                               (result.started ? "fusermount3 -u exit code " + std::to_string(result.exitCode)
                                               : std::string("fusermount3: ") + std::strerror(result.error)) +
                               "); run: fusermount3 -u '" + path + "'");
    }
    notice = "Unmounted a stale drive at '" + path + "' whose daemon had stopped.";
    // Re-read after the unmount, so the checks below judge the folder that was underneath.
    status = fs::status(path, error);
  }
  // A missing path is not an error; it falls through to the early return with the notice.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("Unable to look at the mount point '" + path + "': " + error.message());
  }
  if (!fs::exists(status)) {
    return notice;
  }
  if (!fs::is_directory(status)) {
    throw std::runtime_error("The mount point '" + path + "' is not a folder");
  }
  if (!allowNonEmpty && !fs::is_empty(path, error)) {
    throw std::runtime_error("The mount point '" + path +
                             "' is not empty; its files would be hidden while the drive is mounted. Choose an empty "
                             "folder, or give --allow-nonempty.");
  }
  return notice;
}

} // namespace norvex::tool
