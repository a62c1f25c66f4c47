#include "platform/win32/user_xattr.h"

#include <cerrno>
#include <sys/xattr.h>

namespace norvex::daemon {

bool xattrUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

XattrRead readUserXattr(const std::string& path, const char* name) {
  // The value may change between the size query and the read; retry on ERANGE.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) {
      int error = errno;
      if (error == ENODATA || xattrUnsupported(error)) {
        return {};
      }
      return XattrRead{std::nullopt, error};
    }
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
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

int writeUserXattr(const std::string& path, const char* name, const std::vector<std::uint8_t>& value) {
  if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
    return errno;
  }
  return 0;
}

int removeUserXattr(const std::string& path, const char* name) {
  if (::removexattr(path.c_str(), name) != 0) {
    int error = errno;
    return error == ENODATA ? 0 : error;
  }
  return 0;
}

} // namespace norvex::daemon
