#include "mounted_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace norvex::daemon::test {

MountFolders::MountFolders() { std::filesystem::create_directories(storage); }

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  out.flush();
  if (!out.good()) {
    ADD_FAILURE() << "could not write " << path;
  }
}

} // namespace norvex::daemon::test
