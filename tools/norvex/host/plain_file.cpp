/*
 * Wraps one descriptor opened without following a link at the final name. The static factories
 * open it; the move constructor leaves -1 behind, which the destructor and close() treat as
 * already closed. read and write retry on EINTR and turn any other error into std::runtime_error
 * carrying the path and the strerror text.
 */
#include "plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace norvex::tool {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("Unable to " + what + " '" + path + "': " + std::strerror(error));
}

} // namespace

PlainFile PlainFile::forReading(const std::string& path) {
  // O_NOFOLLOW makes a link at the last component fail with ELOOP; O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fail("open", path, errno);
  }
  return PlainFile(fd, path);
}

PlainFile PlainFile::forWriting(const std::string& path) {
  // The 0600 mode applies only when the file is new; an existing file is truncated and keeps its
  // mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    fail("create", path, errno);
  }
  return PlainFile(fd, path);
}

PlainFile::PlainFile(PlainFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PlainFile::~PlainFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::size_t PlainFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    // One read per call; a short count is returned as it is, and the caller loops until 0.
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    const int error = errno;
    if (error != EINTR) {
      fail("read", path_, error);
    }
  }
}

void PlainFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd_, data, size);
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      fail("write", path_, error);
    }
    // A partial write advances the data and loops: 10 bytes written of 25 leaves 15 for the next
    // pass.
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

void PlainFile::close() {
  // fd_ is cleared before the close, so the destructor never closes the descriptor a second time,
  // even when this close fails.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    fail("close", path_, errno);
  }
}

} // namespace norvex::tool
