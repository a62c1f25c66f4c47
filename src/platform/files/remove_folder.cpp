/*
 * Deletes a folder tree given as UTF-16. deleteDirectoryTree normalises the separators, converts
 * the path to UTF-8 and checks that the top is a real folder. removeTree then walks the tree
 * depth-first through descriptors relative to each parent and stops at the first failure.
 * Platform::removeFolder only logs the outcome.
 */
#include "platform/files/remove_folder.h"

#include "platform/logging/log.h"
#include "platform/text/utf.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Deletes the folder `name` of the folder `parent` (a descriptor, or AT_FDCWD) with everything in
// it. `name` is opened without following a symbolic link.
bool removeTree(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") {
      continue;
    }
    struct stat info;
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(info.st_mode)) {
      // Recurses with this folder's descriptor as the parent, so the path passed never grows with
      // depth.
      ok = removeTree(fd, entry->d_name);
    } else if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      ok = false; // read-only: a read-only file cannot be deleted on the system the daemon mirrors
    } else {
      ok = ::unlinkat(fd, entry->d_name, 0) == 0;
    }
  }
  ::closedir(dir);
  // The folder itself is removed only after its entries are gone, since AT_REMOVEDIR fails on a
  // non-empty folder.
  return ok && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

} // namespace

bool deleteDirectoryTree(const std::u16string& path) {
  std::u16string copy = path;
  // Strips trailing separators so that "a/b/" names the folder b; a path made only of separators
  // becomes empty and is refused.
  while (!copy.empty() && (copy.back() == u'\\' || copy.back() == u'/')) {
    copy.pop_back();
  }
  for (char16_t& c : copy) {
    if (c == u'\\') {
      c = u'/';
    }
  }
  const auto narrow = utf16ToUtf8(copy);
  if (!narrow || narrow->empty() || narrow->find('\0') != std::string::npos) {
    return false;
  }
  struct stat info;
  if (::fstatat(AT_FDCWD, narrow->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  return removeTree(AT_FDCWD, narrow->c_str());
}

void Platform::removeFolder(const std::u16string& path) {
  if (deleteDirectoryTree(path)) {
    LOG_INFO << "Platform::removeFolder successfully removed directory: " << path;
  } else {
    LOG_WARNING << "Platform::removeFolder failed to remove directory";
    LOG_DEBUG << "path: " << path;
  }
}

} // namespace norvex::daemon
