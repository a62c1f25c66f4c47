// Environment variables as UTF-16. Reads the process environment as it is; not safe against a
// concurrent setenv, like getenv.
#pragma once

#include "platform/win32/types.h"

// Copies the value with its terminator and returns its length without it; when nSize is too
// small returns the size needed including the terminator and copies nothing. A missing
// variable gives 0 and ERROR_ENVVAR_NOT_FOUND; a value that is not UTF-8 gives 0 and
// ERROR_INVALID_DATA.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
