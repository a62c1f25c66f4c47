/*
 * Holds an exclusive non-blocking flock on a folder's own descriptor while this object keeps it
 * open. acquire opens and locks the folder, and release closes it. Moves hand the descriptor over
 * and leave -1 behind, so that only one object closes it.
 */
#include "platform/files/folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace norvex::daemon {

FolderLock::FolderLock(FolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), errorText_(std::move(other.errorText_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // This object's current lock is dropped first; otherwise it would stay held with no owner left
    // to close it.
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
    errorText_ = std::move(other.errorText_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

FolderLock::Result FolderLock::acquire(const std::filesystem::path& folder) {
  release();
  errorText_.clear();
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    errorText_ = std::strerror(errno);
    return Result::Unavailable;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    errorText_ = std::strerror(error);
    // Only a lock held elsewhere (EWOULDBLOCK) counts as Busy; any other flock error counts as
    // Unavailable.
    return error == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
  }
  descriptor_ = descriptor;
  return Result::Locked;
}

void FolderLock::release() noexcept {
  if (descriptor_ >= 0) {
    ::close(descriptor_); // closing the only descriptor drops the lock
    descriptor_ = -1;
  }
}

} // namespace norvex::daemon
