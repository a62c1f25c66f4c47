// Other processes of this user, by their id: is one still there, and asking it to stop.
//
// Threading: no shared state; any thread.
#pragma once

namespace norvex::tool {

int currentProcessId();

// True while process `pid` exists (also when it is a zombie not yet reaped by its parent).
bool processExists(int pid);

// SIGTERM to `pid`; false when there is no such process or it is not ours.
bool askProcessToStop(int pid);

} // namespace norvex::tool
