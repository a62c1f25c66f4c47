/*
 * Asks the kernel's socket-diagnostics netlink interface, without connecting, whether the Unix
 * socket bound at a path is listening and whether its queue is full. listenerState stats the path
 * for its device and inode, and findListener dumps every listener and matches against them; a
 * failed query gives Unknown, not Missing.
 */
#include "platform/win32/listen_queue.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

constexpr unsigned char listenState = 10; // TCP_LISTEN, as the kernel reports listeners

// found: some listener matched the inode; full: at least one matching listener had more
// connections waiting than its backlog.
struct Listener {
  bool found = false;
  bool full = false;
};

// Scans every listening Unix socket for the one bound at (device, inode).
std::optional<Listener> findListener(dev_t device, ino_t inode) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    return std::nullopt;
  }
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // udiag_states is a bitmask indexed by state: 1 << 10 (0x400) selects listeners only.
  query.request.udiag_states = 1u << listenState;
  query.request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_RQLEN;
  if (::send(fd, &query, sizeof(query), 0) != static_cast<ssize_t>(sizeof(query))) {
    ::close(fd);
    return std::nullopt;
  }
  Listener result;
  // A dump may span several datagrams, so replies are read until NLMSG_DONE; the alignment lets
  // the buffer be read as netlink headers.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    auto remaining = static_cast<unsigned>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_type == NLMSG_DONE) {
        ::close(fd);
        return result;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        ::close(fd);
        return std::nullopt;
      }
      auto* diag = static_cast<unix_diag_msg*>(NLMSG_DATA(message));
      // The attributes follow the fixed unix_diag_msg, so their length is the message length less
      // the header and that struct.
      unsigned attributesLength = message->nlmsg_len - NLMSG_LENGTH(sizeof(*diag));
      bool matches = false;
      bool full = false;
      for (auto* attribute = reinterpret_cast<rtattr*>(diag + 1); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        // A device such as 8:1 arrives as (8 << 20) | 1, that is 0x800001.
        if (attribute->rta_type == UNIX_DIAG_VFS) {
          unix_diag_vfs vfs{};
          std::memcpy(&vfs, RTA_DATA(attribute), sizeof(vfs));
          // The kernel's device number: major in the upper 12 bits, minor in the lower 20.
          matches = vfs.udiag_vfs_ino == inode && (vfs.udiag_vfs_dev >> 20) == major(device) &&
                    (vfs.udiag_vfs_dev & 0xFFFFF) == minor(device);
        } else if (attribute->rta_type == UNIX_DIAG_RQLEN) {
          unix_diag_rqlen queue{};
          std::memcpy(&queue, RTA_DATA(attribute), sizeof(queue));
          // For a listener: connections waiting, and the backlog; the kernel refuses a new
          // one once the waiting ones exceed the backlog.
          full = queue.udiag_rqueue > queue.udiag_wqueue;
        }
      }
      if (matches) {
        result.found = true;
        // Several matching entries are folded together: any full one makes the result full.
        result.full = result.full || full;
      }
    }
  }
}

} // namespace

ListenerState listenerState(const std::string& socketPath) {
  struct stat item {};
  // stat follows a link at the path; anything that is not a socket, or no item at all, counts as
  // nobody listening.
  if (::stat(socketPath.c_str(), &item) != 0 || !S_ISSOCK(item.st_mode)) {
    return ListenerState::Missing;
  }
  auto listener = findListener(item.st_dev, item.st_ino);
  if (!listener) {
    return ListenerState::Unknown;
  }
  if (!listener->found) {
    return ListenerState::Missing;
  }
  return listener->full ? ListenerState::Busy : ListenerState::Free;
}

} // namespace norvex::daemon
