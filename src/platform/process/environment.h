// The process environment and the process id.
//
// Threading: the environment is shared by the whole process and none of these calls is safe
// while another thread reads or changes it; the daemon uses them on the main thread at start-up.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <string>

namespace norvex::daemon {

// The variable's value, its UTF-8 bytes decoded to UTF-16 (whole, however long). A byte that
// does not start a valid UTF-8 sequence becomes U+FFFD. An unset variable gives an empty string.
std::u16string readEnvironmentW(const char* name);
// The same for a secret (the key): no copy of the value is left behind when the result is freed.
SecretU16String readSecretEnvironmentW(const char* name);

// Removes the variable from the process environment, so no child process inherits it, after
// overwriting its value in place with zero bytes, so /proc/PID/environ no longer shows it either.
// The value must be writable (as the process's own environment and setenv's copies are).
void unsetEnvironment(const char* name);

// The process id from the operating system.
int processId();

} // namespace norvex::daemon
