// A fresh folder of its own under the system's temporary folder, removed with everything in it
// (read-only items included) when it goes.
#pragma once

#include <filesystem>
#include <string>

namespace norvex::daemon::test {

class TempFolder {
public:
  // The folder's name is `prefix` and a unique ending; it throws when no folder can be made.
  explicit TempFolder(const std::string& prefix = "norvex");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace norvex::daemon::test
