// Serves the kernel's requests of one FUSE session on `threadCount` threads (the calling thread
// being one of them) until the volume is unmounted or the wake-up pipe becomes readable; a
// thread that stops writes to the pipe so that the others stop too. Returns 0, or the negative
// errno of a failure to read requests. The caller owns both pipe ends. The device is read without
// blocking: inside a burst of requests a thread looks again at once for a short while, otherwise
// it sleeps in poll (next_request_wait.h). A watcher thread interrupts those sleeps with SIGURG
// (handled, never restarting) once the pipe is readable.
#pragma once

struct fuse_session;

namespace norvex::daemon {

int serveRequests(fuse_session* session, int wakeReadFd, int wakeWriteFd, unsigned threadCount);

} // namespace norvex::daemon
