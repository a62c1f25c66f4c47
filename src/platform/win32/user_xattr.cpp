#include "platform/win32/user_xattr.h"

#include "platform/win32/item_location.h"
#include "platform/win32/system_calls.h"

#include <cerrno>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvex::daemon {

bool xattrUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

namespace {

constexpr std::size_t smallXattrSize = 512;

// Reads `name` of `path` with getxattr (following the last component when `follow`).
XattrRead readAt(const std::string& path, bool follow, const char* name) {
  const auto getAt = [&](void* value, std::size_t size) {
    return systemCalls().getxattr(path.c_str(), name, value, size, follow);
  };
  // Most values (a descriptor, four attribute bytes) fit a small buffer: one call reads them.
  std::vector<std::uint8_t> small(smallXattrSize);
  const ssize_t direct = getAt(small.data(), small.size());
  if (direct >= 0) {
    small.resize(static_cast<std::size_t>(direct));
    return XattrRead{std::move(small), 0};
  }
  if (const int error = errno; error != ERANGE) {
    return error == ENODATA || xattrUnsupported(error) ? XattrRead{} : XattrRead{std::nullopt, error};
  }
  // A larger value, which may change between the size query and the read; retry on ERANGE.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = getAt(nullptr, 0);
    if (size < 0) {
      int error = errno;
      if (error == ENODATA || xattrUnsupported(error)) {
        return {};
      }
      return XattrRead{std::nullopt, error};
    }
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    ssize_t got = getAt(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return XattrRead{std::move(value), 0};
    }
    int error = errno;
    if (error != ERANGE) {
      if (error == ENODATA || xattrUnsupported(error)) {
        return {};
      }
      return XattrRead{std::nullopt, error};
    }
  }
  return XattrRead{std::nullopt, ERANGE};
}

} // namespace

// The l* forms, which never follow the last component, when confined.
XattrRead readUserXattr(const ItemLocation& location, const char* name) {
  return readAt(location.linkFreePath(), !location.confined(), name);
}

// The descriptor's magic link leads to the very item it is open on, so following it is safe.
XattrRead readUserXattrOfDescriptor(int fd, const char* name) { return readAt(descriptorPath(fd), true, name); }

namespace {

// Runs `change` (a set or remove through the given path, 0 or an errno) on the item `fd` holds,
// through its magic link, which leads to that very item. An item of ours whose missing owner
// write bit (the read-only state) keeps the system from taking the change gets that bit for the
// call alone: what may be changed is decided above this layer.
int changePastReadOnly(int fd, const std::function<int(const std::string&)>& change) {
  const std::string target = descriptorPath(fd);
  const int error = change(target);
  struct stat status {};
  if (error != EACCES || systemCalls().fstat(fd, &status) != 0 || (status.st_mode & S_IWUSR) != 0 ||
      status.st_uid != ::geteuid() || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
    return error;
  }
  if (systemCalls().chmod(target.c_str(), (status.st_mode & 07777) | S_IWUSR) != 0) {
    return error;
  }
  const int result = change(target);
  systemCalls().chmod(target.c_str(), status.st_mode & 07777);
  return result;
}

int setAt(const std::string& target, const char* name, const std::vector<std::uint8_t>& value) {
  return systemCalls().setxattr(target.c_str(), name, value.data(), value.size(), 0, true) == 0 ? 0 : errno;
}

int removeAt(const std::string& target, const char* name) {
  if (systemCalls().removexattr(target.c_str(), name, true) != 0) {
    const int failure = errno;
    return failure == ENODATA ? 0 : failure;
  }
  return 0;
}

} // namespace

int writeUserXattrOfDescriptor(int fd, const char* name, const std::vector<std::uint8_t>& value) {
  return changePastReadOnly(fd, [&](const std::string& target) { return setAt(target, name, value); });
}

int writeUserXattr(const std::string& path, const char* name, const std::vector<std::uint8_t>& value) {
  int error = 0;
  auto location = ItemLocation::resolve(path, error);
  if (!location) {
    return error;
  }
  auto held = location->hold(error);
  if (!held) {
    return error;
  }
  return changePastReadOnly(held->fd(), [&](const std::string& target) { return setAt(target, name, value); });
}

int removeUserXattrOfDescriptor(int fd, const char* name) {
  return changePastReadOnly(fd, [&](const std::string& target) { return removeAt(target, name); });
}

int removeUserXattr(const std::string& path, const char* name) {
  int error = 0;
  auto location = ItemLocation::resolve(path, error);
  if (!location) {
    return error;
  }
  auto held = location->hold(error);
  if (!held) {
    return error;
  }
  return changePastReadOnly(held->fd(), [&](const std::string& target) { return removeAt(target, name); });
}

} // namespace norvex::daemon
