// What `norvex export` and `import` ask of the plain folder on the other side: an item's type,
// mode, owner, size and modification time as lstat gives them (links never followed), and setting
// owner and time on an item without following a link. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace norvex::tool {

enum class PlainKind { file, folder, link, other };

struct PlainItem {
  PlainKind kind = PlainKind::other;
  std::uint32_t mode = 0; // the twelve permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
};

PlainItem plainItemOf(const struct stat& st);

// lstat of `path`; nullopt when nothing is there. Throws std::runtime_error for any other failure.
std::optional<PlainItem> lookAt(const std::string& path);

// lchown; throws std::runtime_error with the path and the reason.
void setPlainOwner(const std::string& path, std::uint32_t uid, std::uint32_t gid);
// The modification time of `path` itself (a link's own); the access time is left alone.
void setPlainModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds);

// Whether the process runs as root (owners are carried over only then).
bool runsAsRoot();
// Whether standard error is a terminal (progress is shown only there).
bool errorsGoToTerminal();
// Whether standard output is a terminal (a tar stream is never written there).
bool outputGoesToTerminal();

} // namespace norvex::tool
