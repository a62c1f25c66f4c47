// The calling thread's last Win32 error, as every call of this layer leaves it. Per thread, so
// concurrent callers never see each other's codes.
#pragma once

#include "platform/win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
