/*
 * Helpers shared by the mounted tests: the storage folder is made up front, files are read and
 * written whole through binary streams, and a snapshot records every item under a root. Another
 * helper runs an action in a forked child as user nobody and carries its errno back through the
 * exit status.
 */
#include "mounted_files.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> items;
  // The iterator does not follow directory links by default, so a link to an outside folder is
  // recorded by its target, not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      items[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      items[relative] = "folder";
    } else {
      items[relative] = "file:" + readAll(it->path());
    }
  }
  return items;
}

int errnoAsNobody(const std::function<int()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Supplementary groups and the group are dropped before the user, since once setuid gives up
    // root the process can no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      ::_exit(255);
    }
    // errno is cleared so a value left over from the steps before cannot be mistaken for the
    // action's own.
    errno = 0;
    // The errno is masked to 7 bits, which keeps it below 128 and apart from 255 (user change
    // failed) and 254.
    const int result = action();
    ::_exit(result < 0 ? (errno & 0x7F) : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 254 means the child did not exit normally, e.g. it was killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

} // namespace norvex::daemon::test
