#include "platform/logging/private_log_file.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon::log {
namespace {

[[noreturn]] void fail(const std::string& path, int error) {
  const std::string reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
  throw std::runtime_error("Failed opening file " + path + " for writing: " + reason);
}

// Creates the missing folders above `path`, each new one private to the user.
void createParentFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700); // an existing one stays as it is
  }
}

} // namespace

PrivateRollingFile::PrivateRollingFile(std::string path, std::size_t maxFileSize, std::size_t maxRolledFiles)
    : path_(std::move(path)), maxFileSize_(maxFileSize), maxRolledFiles_(maxRolledFiles) {
  if (maxFileSize_ == 0) {
    throw std::runtime_error("The log file's size limit cannot be zero");
  }
  createParentFolders(path_);
  open(false);
}

PrivateRollingFile::~PrivateRollingFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

void PrivateRollingFile::open(bool truncate) {
  // O_NOFOLLOW: a link planted at the log's name must not lead the daemon's writes elsewhere;
  // O_NONBLOCK: a FIFO there must not hang the start (it is refused below).
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path_.c_str(), flags, 0600);
  if (fd < 0) {
    fail(path_, errno);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    fail(path_, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Failed opening file " + path_ + " for writing: it is not a regular file");
  }
  // A file left by an earlier run may have been created with the umask's rights.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid() && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    fail(path_, error);
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  descriptor_ = fd;
  size_ = static_cast<std::size_t>(info.st_size);
}

void PrivateRollingFile::roll() {
  ::close(descriptor_);
  descriptor_ = -1;
  // Renaming keeps each file's mode, so rolled files stay 0600; a link among the old names is
  // renamed as a link, never followed.
  for (std::size_t i = maxRolledFiles_; i > 0; --i) {
    const std::string from = spdlog::sinks::rotating_file_sink_mt::calc_filename(path_, i - 1);
    const std::string to = spdlog::sinks::rotating_file_sink_mt::calc_filename(path_, i);
    struct stat info;
    if (::lstat(from.c_str(), &info) == 0) {
      ::rename(from.c_str(), to.c_str());
    }
  }
  open(true); // the name is free now, or (no rolled files kept) the file starts over
}

void PrivateRollingFile::sink_it_(const spdlog::details::log_msg& message) {
  spdlog::memory_buf_t line;
  formatter_->format(message, line);
  if (descriptor_ < 0) {
    open(false); // a roll that failed to reopen: try again
  } else if (size_ > 0 && size_ + line.size() > maxFileSize_) {
    roll();
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor_, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw std::runtime_error("Failed writing to file " + path_ + ": " + std::strerror(errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  size_ += line.size();
}

} // namespace norvex::daemon::log
