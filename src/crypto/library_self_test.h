// A known-answer check of the cipher library the daemon runs against, made once at start-up.
// The library is a shared object that a system update replaces under an installed daemon; a
// release that positions the counter stream differently, or whose digest or random generator is
// broken, would silently write files and names that no other build can read. The check compares
// the engines' bytes with AES-ECB of the counter blocks the storage format defines, SHA-256 with
// its published answer, and two random draws with each other.
#pragma once

namespace norvex::daemon {

// Throws ExitCodeError (exitCipherLibrary) naming the first check that failed. Thread-safe; allocates little.
void verifyCipherLibrary();

} // namespace norvex::daemon
