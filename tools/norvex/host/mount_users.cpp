/*
 * Lists the processes that use a mounted file system by reading only /proc. processesUsing walks
 * every numeric /proc entry but its own, and useBy checks one process in a fixed order: the cwd,
 * root and exe links, then the mount id of each open descriptor, then the device numbers in its
 * maps file. The first hit names the use and stops the search. Mount ids are matched against the
 * set in MountedFileSystem, and maps lines against its major and minor numbers. Each hit gets the
 * comm name, and the list is sorted by pid.
 */
#include "host/mount_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace norvex::tool {
namespace {

// atoi parses after the seven-character "mnt_id:" key and skips the blanks before the number;
// nullopt when the file cannot be read (process gone, not ours) or holds no such line.
std::optional<int> mountIdInFdinfo(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("mnt_id:", 0) == 0) {
      return std::atoi(line.c_str() + 7);
    }
  }
  return std::nullopt;
}

// The mount a process's link (/proc/PID/cwd, root, exe) leads to: the link is opened as a path
// only, which follows it without a request to the file system at its end.
std::optional<int> mountIdOfLink(const std::string& link) {
  const int fd = ::open(link.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  // The O_PATH descriptor belongs to this process, so its mount id is read from this process's own
  // fdinfo.
  const auto id = mountIdInFdinfo("/proc/self/fdinfo/" + std::to_string(fd));
  ::close(fd);
  return id;
}

// Keeps names made only of digits: process ids under /proc, descriptor numbers under fdinfo; ".",
// ".." and "self" drop out. A folder that cannot be opened gives an empty list.
std::vector<std::string> numericEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  return names;
}

// A line of /proc/PID/maps: ADDRESS PERMS OFFSET MAJOR:MINOR (hexadecimal) INODE [PATH].
bool mapsUse(const std::string& mapsFile, const MountedFileSystem& fileSystem) {
  std::ifstream in(mapsFile);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device;
    // Lines with fewer than four fields are skipped.
    if (!(fields >> address >> permissions >> offset >> device)) {
      continue;
    }
    const auto colon = device.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    // The device field is hexadecimal: "fd:01" gives major 253 and minor 1.
    const unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
    const unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
    if (major == fileSystem.major && minor == fileSystem.minor) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> useBy(const std::string& process, const MountedFileSystem& fileSystem) {
  // A link or fdinfo that could not be read gives nullopt, so a process that vanished or is closed
  // to this user counts as not using the mount.
  const auto on = [&](std::optional<int> id) { return id && fileSystem.mountIds.count(*id) != 0; };
  if (on(mountIdOfLink(process + "/cwd"))) {
    return "working folder";
  }
  if (on(mountIdOfLink(process + "/root"))) {
    return "root folder";
  }
  if (on(mountIdOfLink(process + "/exe"))) {
    return "program";
  }
  for (const std::string& fd : numericEntries(process + "/fdinfo")) {
    if (on(mountIdInFdinfo(process + "/fdinfo/" + fd))) {
      return "open file";
    }
  }
  if (mapsUse(process + "/maps", fileSystem)) {
    return "mapped file";
  }
  return std::nullopt;
}

} // namespace

std::vector<MountUser> processesUsing(const MountedFileSystem& fileSystem) {
  std::vector<MountUser> users;
  const std::string self = std::to_string(::getpid());
  // The own pid is compared as text, the same form numericEntries returns.
  for (const std::string& pid : numericEntries("/proc")) {
    if (pid == self) {
      continue;
    }
    const std::string process = "/proc/" + pid;
    if (const auto use = useBy(process, fileSystem)) {
      std::ifstream commFile(process + "/comm");
      std::string command;
      // A comm file that is gone (the process ended meanwhile) leaves the command empty; the
      // process is still listed.
      std::getline(commFile, command);
      users.push_back({std::atoi(pid.c_str()), command, *use});
    }
  }
  // readdir gives no defined order, so the list is sorted by pid.
  std::sort(users.begin(), users.end(), [](const MountUser& a, const MountUser& b) { return a.pid < b.pid; });
  return users;
}

} // namespace norvex::tool
