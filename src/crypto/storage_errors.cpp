/*
 * Captures the last error at construction, before later calls overwrite it.
 */
#include "crypto/storage_errors.h"

#include "platform/win32/last_error.h"

namespace norvex::daemon {

WindowsSysCall::WindowsSysCall(const char* label) : std::runtime_error(label), errorCode(GetLastError()) {}

} // namespace norvex::daemon
