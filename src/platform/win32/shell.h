// The shell's name matching. Thread-safe (no state).
#pragma once

#include "platform/win32/types.h"

// Windows wildcard rules: '*' any run of characters, '?' exactly one, case-insensitive, a
// trailing ".*" also matches a name without a dot (so "*.*" matches every name), several
// patterns separated by ';' (spaces around each are ignored). Null arguments match nothing.
BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec);
