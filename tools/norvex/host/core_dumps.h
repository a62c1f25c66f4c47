// norvex holds a drive's key while it mounts one and, in the background, for as long as the drive
// is mounted: like the daemon, it keeps out of core dumps. A non-dumpable process writes no core
// file, and other processes of the same user can neither attach to it nor read its memory.
//
// Threading: any thread; the flag is the whole process's.
#pragma once

namespace norvex::tool {

// Marks this process non-dumpable. 0, or the errno when the system refuses.
int keepOutOfCoreDumps();

} // namespace norvex::tool
