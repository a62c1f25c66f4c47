// The user extended attributes in which this layer keeps what POSIX has no place for (the
// HIDDEN/SYSTEM/ARCHIVE bits, a set creation time, a stored security descriptor). By path,
// through the layer's resolution (item_location.h): beneath a confined folder no link is ever
// followed (a link's own attributes are read, and user attributes cannot be set on a link).
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvex::daemon {

inline constexpr const char* attributesXattr = "user.norvex.attributes";
inline constexpr const char* creationTimeXattr = "user.norvex.created";
inline constexpr const char* securityXattr = "user.norvex.security";

struct XattrRead {
  std::optional<std::vector<std::uint8_t>> value; // nullopt: not set, or unsupported here
  int error = 0;                                  // errno of a real failure, else 0
};

class ItemLocation;

XattrRead readUserXattr(const ItemLocation& location, const char* name);
// 0 on success, else the errno (ENOTSUP/EOPNOTSUPP where the file system has none).
int writeUserXattr(const std::string& path, const char* name, const std::vector<std::uint8_t>& value);
// The same through an open descriptor (an O_PATH one too): the item it is open on, wherever that
// item has moved since the open; no name is resolved again.
XattrRead readUserXattrOfDescriptor(int fd, const char* name);
int writeUserXattrOfDescriptor(int fd, const char* name, const std::vector<std::uint8_t>& value);
// 0 when removed or not there, else the errno.
int removeUserXattrOfDescriptor(int fd, const char* name);
// 0 when removed or not there, else the errno.
int removeUserXattr(const std::string& path, const char* name);

bool xattrUnsupported(int error);

} // namespace norvex::daemon
