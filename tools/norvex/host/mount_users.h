// The processes that use a mounted file system, as `fuser -m` finds them: a working or root
// folder, the program file, an open file or a mapped file on it. Read from /proc without asking
// the file system anything, so a mount whose daemon is gone or busy cannot make this wait.
// Processes of other users are seen only by root (their /proc entries are closed to others).
//
// Threading: no shared state; any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace norvex::tool {

// One mounted file system: the ids of its mounts (/proc/self/mountinfo, first field; a bind
// mount has an id of its own) and its device numbers.
struct MountedFileSystem {
  std::set<int> mountIds;
  unsigned major = 0;
  unsigned minor = 0;
};

struct MountUser {
  int pid = 0;
  std::string command; // /proc/PID/comm
  std::string use;     // "working folder", "open file", ... (the first use found)
};

// Every process but this one that uses `fileSystem`, by process id.
std::vector<MountUser> processesUsing(const MountedFileSystem& fileSystem);

} // namespace norvex::tool
