/*
 * Converts Win32 paths to POSIX ones and finds a POSIX path's folder, failing with
 * ERROR_INVALID_NAME on null, empty or unconvertible input.
 */
#include "platform/win32/posix_path.h"

#include "platform/text/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

#include <algorithm>

namespace norvex::daemon {

std::optional<std::string> posixPathFromWin32(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  return posixPathFromWin32(std::u16string_view(path));
}

std::optional<std::string> posixPathFromWin32(std::u16string_view path) {
  // An empty path is refused before conversion.
  auto utf8 = path.empty() ? std::nullopt : utf16ToUtf8(path);
  if (!utf8) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  std::replace(utf8->begin(), utf8->end(), '\\', '/');
  return utf8;
}

std::string parentOfPosixPath(const std::string& path) {
  std::string trimmed = path;
  // Trailing slashes are dropped but a lone "/" stays: "/a/b/" gives "/a", "/x" gives "/", "name"
  // gives ".".
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

} // namespace norvex::daemon
