/*
 * Reads the parsed mount table for norvex. stoppedDrives keeps this user's drive mounts whose
 * mount point fails a stat with ENOTCONN. fileSystemAt turns the "major:minor" device of a mount
 * point into a MountedFileSystem holding the id of every mount that shares that device.
 * describeUsers formats the processes found using a mount.
 */
#include "drive_mounts.h"

#include <cstdlib>
#include <filesystem>

namespace norvex::tool {

std::vector<MountEntry> stoppedDrives(const std::vector<MountEntry>& mounts, int userId) {
  std::vector<MountEntry> stopped;
  for (const MountEntry& entry : mounts) {
    if (!isDriveMount(entry) || mountOwner(entry) != userId) {
      continue;
    }
    std::error_code error;
    // Only the error matters. A FUSE mount whose daemon is gone fails this stat with ENOTCONN.
    [[maybe_unused]] const auto status = std::filesystem::status(entry.mountPoint, error);
    if (error == std::errc::not_connected) {
      stopped.push_back(entry);
    }
  }
  return stopped;
}

std::optional<MountedFileSystem> fileSystemAt(const std::vector<MountEntry>& mounts, const std::string& path) {
  std::optional<std::string> device;
  for (const MountEntry& entry : mounts) {
    // Later entries override earlier ones, so the last mount listed at the path wins.
    if (entry.mountPoint == path) {
      device = entry.device;
    }
  }
  const auto colon = device ? device->find(':') : std::string::npos;
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  MountedFileSystem fileSystem;
  // A device such as "0:52" gives major 0 and minor 52.
  fileSystem.major = static_cast<unsigned>(std::strtoul(device->substr(0, colon).c_str(), nullptr, 10));
  fileSystem.minor = static_cast<unsigned>(std::strtoul(device->substr(colon + 1).c_str(), nullptr, 10));
  for (const MountEntry& entry : mounts) {
    // Bind mounts of the same file system share its device string, so they are collected here too.
    if (entry.device == *device) {
      fileSystem.mountIds.insert(entry.id);
    }
  }
  return fileSystem;
}

std::string describeUsers(const std::vector<MountUser>& users, const std::string& indent) {
  std::string text;
  for (const MountUser& user : users) {
    text += indent + "pid " + std::to_string(user.pid) + " (" + user.command + "): " + user.use + "\n";
  }
  return text;
}

} // namespace norvex::tool
