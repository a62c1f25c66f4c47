/*
 * Keeps one Win32 error code per thread, zero until first set.
 */
#include "platform/win32/last_error.h"

namespace {
thread_local DWORD lastError = 0;
} // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
