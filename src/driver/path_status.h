// How an operation answers for a volume path that has no storage path (see StoragePath): with the
// Win32 error a call on a missing item would have left, so every operation's failure branch, its
// log lines and its status stay the same whether the miss was found by the name store or by the
// storage folder. Pure apart from SetLastError (the calling thread's own value).
#pragma once

#include "names/storage_path.h"
#include "platform/win32/types.h"

namespace norvex::daemon {

// ERROR_SUCCESS for a translated path.
DWORD pathError(StoragePath::Outcome outcome);

// Sets the calling thread's last error to pathError(path.outcome), or to the error that refused
// the path when it carries one.
void setPathError(const StoragePath& path);

} // namespace norvex::daemon
