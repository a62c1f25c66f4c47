// What the mounted tests share: a fresh storage folder beside its mount point, and whole-file
// reads and writes through ordinary streams.
#pragma once

#include "support/temp_folder.h"

#include <filesystem>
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

} // namespace norvex::daemon::test
