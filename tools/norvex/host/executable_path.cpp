/*
 * Finds the folder of the running program by reading the /proc/self/exe link and cutting that path
 * at its last slash.
 */
#include "host/executable_path.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

namespace norvex::tool {

std::string executableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator; the returned length alone bounds the string built from the
  // buffer.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) {
    throw std::runtime_error(std::string("Unable to find the running program: ") + std::strerror(errno));
  }
  std::string path(buffer, static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  // "/usr/bin/norvex" gives "/usr/bin"; a program directly in "/" has its slash at 0 and gives "/"
  // rather than an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace norvex::tool
