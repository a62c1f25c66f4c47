// The daemon's reach into the operating system: the operations that have no other home.
//
// Threading: `keepOutOfCoreDumps` and `startCrashHandler` run once on the main thread at start-up;
// `removeFolder` and
// `deleteDirectoryTree` keep no shared state and may run on any thread.
#pragma once

#include <string>

namespace norvex::daemon {

class Platform {
public:
  // Marks the process non-dumpable (PR_SET_DUMPABLE 0): no core file is written, so none holds a
  // key, and other processes of the same user can neither attach to it nor read its memory,
  // environment or command line. Crash reports still go out (startCrashHandler sends them over its
  // socket). False, logged as an error, when the system refuses.
  static bool keepOutOfCoreDumps();

  // Connects to the crash server at the named-pipe path ("\\.\pipe\NAME", the Unix socket given
  // by unixSocketPathForPipe) and installs fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
  // SIGABRT, on an alternate stack of the calling thread) that send one short report over that
  // connection and then let the signal take its default course (a core dump, unless the process was
  // kept out of them). The connect never blocks: a server whose queue stays full for 200 ms counts
  // as no server, as does one that runs as neither our user nor root. No server: logs "Could not
  // start out-of-process exception handler." and returns false.
  static bool startCrashHandler(std::u16string pipePath);

  // Gives the calling thread an alternate signal stack of its own (taken down when the thread
  // ends), so that a stack overflow on it is reported too: a thread that skips this still has its
  // other faults reported, but an overflow of its stack ends the process without a report. Does
  // nothing when no handler was started. Call it first thing on each long-lived thread.
  static void prepareThreadForCrashReports();

  // deleteDirectoryTree, logging the result: info on success; on failure a warning and the path
  // at debug. Never throws.
  static void removeFolder(const std::u16string& path);
};

// Deletes the folder and everything in it; true when all of it is gone. Trailing separators are
// removed and both '/' and '\' separate. The first failure (the folder missing or not a folder,
// an entry that cannot be deleted, a read-only file: one without the owner's write bit) ends the
// whole operation, leaving the rest in place. A symbolic link, at the top or inside the tree, is
// never followed: inside the tree it is removed as a link; at the top it is not a folder (false).
// Paths of any length and depth work: entries are reached relative to their parent folder.
bool deleteDirectoryTree(const std::u16string& path);

} // namespace norvex::daemon
