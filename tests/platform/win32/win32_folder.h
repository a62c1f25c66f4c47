// A temporary folder for one test and the helpers that turn its POSIX paths into the wide paths
// the layer takes.
#pragma once

#include "platform/text/utf.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/xattr.h>

namespace norvex::daemon::fixtures {

inline std::u16string wide(const std::string& text) { return utf8ToUtf16(text).value(); }

class Win32Folder {
public:
  const std::string& path() const { return path_; }
  std::string posix(const std::string& name) const { return path_ + "/" + name; }
  // The Windows form, with backslashes, as the callers above the layer build it.
  std::u16string win(const std::string& name) const {
    std::u16string text = wide(path_ + "/" + name);
    for (auto& unit : text) {
      if (unit == u'/') {
        unit = u'\\';
      }
    }
    return text;
  }
  void writeFile(const std::string& name, const std::string& contents) const {
    std::ofstream(posix(name), std::ios::binary) << contents;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(posix(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether user extended attributes can be kept here.
  bool supportsUserXattrs() const {
    std::string probe = posix(".xattr-probe");
    std::ofstream(probe) << "";
    bool supported = ::setxattr(probe.c_str(), "user.norvex.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return supported;
  }

private:
  test::TempFolder folder_{"norvex-win32"};
  std::string path_ = folder_.path().string();
};

} // namespace norvex::daemon::fixtures
