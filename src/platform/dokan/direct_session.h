// The layer's own requests served to the calling thread without a kernel: what `norvex ls`, `cat`,
// `export` and `import` read and write is exactly what a mount shows and stores (the same
// getattr, readdir, readlink, open, read, write, mkdir, symlink, chmod, chown and utimens), only
// called directly instead of through /dev/fuse. Paths are the kernel's ("/" and "/a/b").
// Ownership: refers to the options and operations, which outlive it. Threading: one session is
// used by the thread that made it; each call marks that thread as serving this session.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dokan/dokan_operations.h"
#include "platform/dokan/dokan_options.h"

namespace norvex::daemon {

struct MountState;

class DirectSession {
public:
  // Calls the volume's Mounted, as a mount does once the kernel has it. Items without stored
  // metadata show as owned by the calling process's user and group, as in a mount of its own.
  DirectSession(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS* operations);
  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;
  // Calls Unmounted.
  ~DirectSession();

  // Each returns 0 or a negative errno, as the request answers the kernel.
  int stat(const std::string& path, struct stat& out);
  // The names in a folder, "." and ".." left out.
  int list(const std::string& path, std::vector<std::string>& names);
  int readLink(const std::string& path, std::string& target);
  // Reads the file from its start; `sink` takes each piece and returns false to stop. An exception
  // of `sink` (or of `source` below) passes through, the file closed first.
  int readFile(const std::string& path, const std::function<bool(const char*, std::size_t)>& sink);
  // Creates or truncates the file and writes what `source` gives (it fills the buffer and returns
  // the count, 0 at the end, negative for a failure of the source, which is returned).
  int writeFile(const std::string& path, mode_t mode, const std::function<long(char*, std::size_t)>& source);
  int makeFolder(const std::string& path, mode_t mode);
  int makeLink(const std::string& target, const std::string& path);
  int remove(const std::string& path);
  int setMode(const std::string& path, mode_t mode);
  int setOwner(const std::string& path, uid_t uid, gid_t gid);
  int setModified(const std::string& path, const timespec& modified);

private:
  std::unique_ptr<MountState> mount_;
};

} // namespace norvex::daemon
