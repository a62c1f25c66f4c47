// A fresh folder under the system's temporary folder, removed with everything in it, and the
// Win32 handles the tests open on files inside it.
#pragma once

#include "platform/win32/windows.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace norvex::daemon::test {

class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("norvex-crypto-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  void put(const std::string& name, const std::vector<unsigned char>& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<unsigned char> get(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The temporary folder's path is ASCII, so each byte is one UTF-16 unit.
  HANDLE open(const std::string& name, DWORD access, DWORD disposition = OPEN_EXISTING) const {
    const std::string narrow = file(name).string();
    const std::u16string wide(narrow.begin(), narrow.end());
    return CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

private:
  std::filesystem::path path_;
};

} // namespace norvex::daemon::test
