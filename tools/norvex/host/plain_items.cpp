/*
 * Turns lstat results into PlainItem values and sets owner and modification time on a path without
 * following a final link, throwing std::runtime_error with the path and strerror text on failure.
 * Small helpers report whether the process runs as root and whether standard output or error is a
 * terminal.
 */
#include "plain_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norvex::tool {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("Unable to " + what + " '" + path + "': " + std::strerror(error));
}

} // namespace

PlainItem plainItemOf(const struct stat& st) {
  PlainItem item;
  // A device, FIFO or socket matches none of these and keeps the default kind other.
  if (S_ISREG(st.st_mode)) {
    item.kind = PlainKind::file;
  } else if (S_ISDIR(st.st_mode)) {
    item.kind = PlainKind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    item.kind = PlainKind::link;
  }
  // 07777 keeps the permission bits with setuid, setgid and sticky; mode 0100644 of a regular file
  // gives 0644.
  item.mode = st.st_mode & 07777;
  item.uid = st.st_uid;
  item.gid = st.st_gid;
  item.size = static_cast<std::uint64_t>(st.st_size);
  item.modifiedSeconds = st.st_mtim.tv_sec;
  item.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return item;
}

std::optional<PlainItem> lookAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    // Only ENOENT means nothing is there; any other error, such as EACCES, throws.
    if (error == ENOENT) {
      return std::nullopt;
    }
    fail("look at", path, error);
  }
  return plainItemOf(st);
}

void setPlainOwner(const std::string& path, std::uint32_t uid, std::uint32_t gid) {
  if (lchown(path.c_str(), uid, gid) != 0) {
    fail("set the owner of", path, errno);
  }
}

void setPlainModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves unchanged; the second is the
  // modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  // AT_SYMLINK_NOFOLLOW sets a link's own time; AT_FDCWD resolves a relative path from the working
  // folder.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("set the modification time of", path, errno);
  }
}

// The effective user id decides, so a set-user-id root program counts as root.
bool runsAsRoot() { return geteuid() == 0; }

bool errorsGoToTerminal() { return isatty(STDERR_FILENO) == 1; }

bool outputGoesToTerminal() { return isatty(STDOUT_FILENO) == 1; }

} // namespace norvex::tool
