// What the mounted tests share: a fresh storage folder beside its mount point, whole-file reads
// and writes through ordinary streams, a picture of a folder tree, and acting as another user.
#pragma once

#include "support/temp_folder.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace norvex::daemon::test {

// temp/storage (created) and temp/mount (made by the mount); removed with the object.
struct MountFolders {
  TempFolder temp;
  std::filesystem::path storage = temp.path() / "storage";
  std::filesystem::path mount = temp.path() / "mount";
  MountFolders();
};

// The whole file; empty when it cannot be read.
std::string readAll(const std::filesystem::path& path);
// Replaces the file's contents; a failed write fails the running test.
void writeAll(const std::filesystem::path& path, const std::string& data);

// Every item under `root` with its kind and contents ("folder", "file:<contents>",
// "link:<target>"), links not followed: taken before and after, it shows what a mount changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The user and group that tests act as when they act as someone other than the drive's owner.
inline constexpr uid_t nobody = 65534;
// Runs `action` in a child process as user and group `nobody`, without supplementary groups: its
// errno when it returned a negative value, 0 otherwise (255 when the child could not change user).
int errnoAsNobody(const std::function<int()>& action);

} // namespace norvex::daemon::test
