// Other processes of this user, by their id: is one still there, which one it is, and asking it to
// stop. A process is known by its id together with its start time, since an id is given again to
// a new process once the old one has ended.
//
// Threading: no shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace norvex::tool {

int currentProcessId();
// The real user id of this process, as the kernel records it for a FUSE mount made by it.
int currentUserId();

// True while process `pid` exists (also when it is a zombie not yet reaped by its parent).
bool processExists(int pid);

// When process `pid` started, in clock ticks since boot (/proc/PID/stat); nullopt when there is no
// such process, or it has ended and waits only for its parent to collect it.
std::optional<std::uint64_t> processStartTime(int pid);

// SIGTERM to `pid`, only while it is the process that started at `startTime` (checked through a
// process descriptor, so a new process that took the id meanwhile never gets the signal); false
// when that process is gone or not ours.
bool askProcessToStop(int pid, std::uint64_t startTime);

} // namespace norvex::tool
