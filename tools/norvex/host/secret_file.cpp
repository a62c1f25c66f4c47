/*
 * Produces random bytes with getrandom, and writes and reads files that only their owner may read.
 * writeSecretFileAtomically first clears old temporaries through removeStaleTemporaries, writes a
 * temporary with createSecretFile, carries over the replaced file's owner, then renames or links
 * it into place and syncs the folder. readSecretFile lstats the path, opens it without following a
 * link and judges the opened descriptor before reading at most 64 KiB into wiped memory.
 * createPrivateFolders makes each missing component of a path with mode 0700.
 */
#include "host/secret_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(error));
}

} // namespace

namespace {

// getrandom may return fewer bytes than asked, so it is called until all are filled; EINTR is
// retried, other errors throw.
void fillRandom(char* bytes, std::size_t byteCount) {
  std::size_t filled = 0;
  while (filled < byteCount) {
    const ssize_t count = ::getrandom(bytes + filled, byteCount - filled, 0);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("Unable to read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(count);
  }
}

} // namespace

std::string randomBytes(std::size_t byteCount) {
  std::string bytes(byteCount, '\0');
  fillRandom(bytes.data(), byteCount);
  return bytes;
}

daemon::SecretString secretRandomBytes(std::size_t byteCount) {
  daemon::SecretString bytes(byteCount, '\0');
  fillRandom(bytes.data(), byteCount);
  return bytes;
}

std::string randomHex(std::size_t byteCount) {
  const std::string bytes = randomBytes(byteCount);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(byteCount * 2);
  // Each byte gives two digits, high half first: byte 0xA7 gives "a7", so 8 bytes give 16
  // characters.
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

void createSecretFile(const std::string& path, std::string_view content) {
  // O_EXCL with O_CREAT fails with EEXIST on any existing name, a link included, so nothing is
  // replaced or followed.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    fail("Unable to create", path, errno);
  }
  // The umask may only narrow the mode; make sure nothing widened it either.
  int error = ::fchmod(descriptor, 0600) == 0 ? 0 : errno;
  std::string_view rest = content;
  // EINTR retries the write; any other error ends the loop and is reported after the close.
  while (error == 0 && !rest.empty()) {
    const ssize_t count = ::write(descriptor, rest.data(), rest.size());
    if (count < 0) {
      if (errno != EINTR) {
        error = errno;
      }
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
  // The content reaches the disk before the file is closed and, in writeSecretFileAtomically,
  // moved into place.
  if (error == 0 && ::fsync(descriptor) != 0) {
    error = errno;
  }
  // The close runs even after an earlier error; its own error counts only when nothing failed
  // before.
  if (::close(descriptor) != 0 && error == 0) {
    error = errno;
  }
  // The partly written file is unlinked before throwing, so no half-written secret stays under the
  // name.
  if (error != 0) {
    ::unlink(path.c_str());
    fail("Unable to write", path, error);
  }
}

void writeSecretFileAtomically(const std::string& path, std::string_view content, bool replace) {
  removeStaleTemporaries(path, std::chrono::minutes(1));
  // 8 random bytes give the 16 hex digits that removeStaleTemporaries looks for.
  const std::string temporary = path + ".new-" + randomHex(8);
  createSecretFile(temporary, content);
  // The new file keeps the owner of the one it replaces: root changing a user's passphrase must
  // not take the user's key from them. Only root can give a file away; others keep the group
  // they can.
  struct stat existing {};
  // Ownership is carried over only when an existing regular file is replaced and its owner or
  // group differs from ours. A failed lchown stops the write only for root; for anyone else the
  // file keeps the caller's owner and group.
  if (replace && ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
      ::lchown(temporary.c_str(), existing.st_uid, existing.st_gid) != 0 && ::geteuid() == 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("Unable to give the new key file the owner of", path, error);
  }
  // link() never replaces an existing name; rename() replaces it in one step.
  const int result = replace ? ::rename(temporary.c_str(), path.c_str()) : ::link(temporary.c_str(), path.c_str());
  // errno is saved before the unlink below can change it.
  const int error = result == 0 ? 0 : errno;
  // After link() the temporary is a second name for the same file and is dropped; after a
  // successful rename it is gone already. On failure it is removed either way.
  if (!replace || error != 0) {
    ::unlink(temporary.c_str());
  }
  if (error != 0) {
    fail(replace ? "Unable to replace" : "Unable to create", path, error);
  }
  // "key" gives ".", "/key" gives "/", "/a/b/key" gives "/a/b".
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Syncing the folder makes the new name itself durable; a folder that cannot be opened is
  // skipped, since the file content was synced already.
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
}

void removeStaleTemporaries(const std::string& path, std::chrono::seconds age) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Path "/a/key" gives folder "/a" and prefix "key.new-".
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new-";
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  for (const dirent* entry = ::readdir(listing); entry != nullptr; entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // "key.new-0123456789abcdef" leaves the suffix "0123456789abcdef", 16 hex digits, the only
    // form that is removed.
    const std::string suffix = name.size() > prefix.size() ? name.substr(prefix.size()) : "";
    if (!name.starts_with(prefix) || suffix.size() != 16 ||
        suffix.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    struct stat status {};
    // Looked at relative to the open listing without following links; anything but a regular file
    // is left alone.
    if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    // Whole seconds of the modification time are compared; with age one minute, a file written 60
    // s ago or earlier is removed.
    const auto written = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
    if (now - written >= age) {
      ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

SecretFileRead readSecretFile(const std::string& path, bool othersMayRead) {
  SecretFileRead result;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // ENOENT means missing; any other lstat error is failed with its errno.
    result.error = errno;
    result.state = result.error == ENOENT ? SecretFileState::missing : SecretFileState::failed;
    return result;
  }
  if (S_ISLNK(status.st_mode)) {
    result.state = SecretFileState::link;
    return result;
  }
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; O_NOFOLLOW fails with ELOOP if
  // a link appeared since the lstat.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    result.error = errno;
    result.state = result.error == ELOOP ? SecretFileState::link : SecretFileState::failed;
    return result;
  }
  // Judge what was opened, not what was looked at before: the name may have changed between.
  if (::fstat(descriptor, &status) != 0) {
    // The state stays at its default, failed.
    result.error = errno;
    ::close(descriptor);
    return result;
  }
  result.mode = status.st_mode & 07777;
  if (!S_ISREG(status.st_mode)) {
    result.state = SecretFileState::notRegular;
  } else if ((status.st_mode & 077) != 0 && !othersMayRead) {
    result.state = SecretFileState::tooOpen;
  } else {
    result.state = SecretFileState::readable;
    // Read straight into wiped memory, grown in place only: no copy of the secret stays behind.
    constexpr std::size_t limit = std::size_t{1} << 16;
    // The buffer is sized to the 64 KiB limit up front and only shrunk afterwards; bytes past the
    // limit are not read.
    result.content.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
      const ssize_t count = ::read(descriptor, result.content.data() + filled, limit - filled);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        result.error = errno;
        result.state = SecretFileState::failed;
        break;
      }
      if (count == 0) {
        break;
      }
      filled += static_cast<std::size_t>(count);
    }
    // Shrinking keeps the bytes in the same wiped buffer.
    result.content.resize(filled);
  }
  ::close(descriptor);
  return result;
}

void createPrivateFolders(const std::string& path) {
  std::size_t position = 0;
  while (position != std::string::npos) {
    // Each pass extends the prefix to the next slash. For "/a/b" the prefixes are "/a" then "/a/b"
    // (the search starts at 1, so the root "/" is never made); for "a/b" they are "a" then "a/b".
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    if (prefix.empty()) {
      continue;
    }
    // EEXIST is accepted, so existing folders keep their mode; an existing non-folder is caught by
    // the check below.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("Unable to create folder", prefix, errno);
    }
  }
  struct stat status {};
  // stat follows links, so a final link to a folder is accepted.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    fail("Not a folder:", path, ENOTDIR);
  }
}

} // namespace norvex::tool
