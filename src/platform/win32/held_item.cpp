/*
 * Opens again an item held by an O_PATH descriptor, through its /proc/self/fd link rather than its
 * name. It can skip access-time updates, and can give the owner's write bit for a single open and
 * then restore the mode recorded at hold time.
 */
#include "platform/win32/held_item.h"

#include "platform/win32/item_location.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace norvex::daemon {

HeldItem::HeldItem(HeldItem&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_), keepAccessTime_(other.keepAccessTime_) {}

HeldItem::~HeldItem() {
  if (fd_ >= 0) {
    systemCalls().close(fd_);
  }
}

int HeldItem::reopen(int flags, int& error) const {
  const std::string link = descriptorPath(fd_);
  // O_NOFOLLOW is dropped because the magic link itself must be followed to reach the item;
  // O_CLOEXEC is always added.
  const int asked = (flags & ~(O_NOFOLLOW | O_EXCL | O_CREAT)) | O_CLOEXEC;
  int fd = -1;
  do {
    fd = systemCalls().open(link.c_str(), keepAccessTime_ ? asked | O_NOATIME : asked, 0);
  } while (fd < 0 && errno == EINTR);
  // O_NOATIME is only for the item's owner (or a process that may act as any owner).
  if (fd < 0 && errno == EPERM && keepAccessTime_) {
    do {
      fd = systemCalls().open(link.c_str(), asked, 0);
    } while (fd < 0 && errno == EINTR);
  }
  error = fd < 0 ? errno : 0;
  return fd;
}

int HeldItem::reopenPastReadOnly(int flags, int& error) const {
  const int fd = reopen(flags, error);
  // Only an EACCES refusal, for an item whose recorded mode lacks the owner's write bit, gets a
  // second try; any other result is returned as it is.
  if (fd >= 0 || error != EACCES || (status_.mode & S_IWUSR) != 0) {
    return fd;
  }
  const std::string link = descriptorPath(fd_);
  if (systemCalls().chmod(link.c_str(), (status_.mode & 07777) | S_IWUSR) != 0) {
    return fd; // not the storage user's own file: the first refusal stands
  }
  const int opened = reopen(flags, error);
  const int openError = error;
  // The restored mode is the one recorded when the item was held. It is restored whether or not
  // the second open succeeded, and a failure of this chmod is not reported.
  systemCalls().chmod(link.c_str(), status_.mode & 07777);
  error = openError;
  return opened;
}

int HeldItem::release() { return std::exchange(fd_, -1); }

} // namespace norvex::daemon
