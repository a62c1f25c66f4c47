// A temporary folder whose files the tests fill, read back, and open as Win32 handles.
#pragma once

#include "platform/win32/windows.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norvex::daemon::test {

class HandleFolder {
public:
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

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
  TempFolder folder_{"norvex-crypto"};
};

} // namespace norvex::daemon::test
