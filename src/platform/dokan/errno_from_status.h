// NTSTATUS -> errno, for the answers the kernel gets. Pure; any thread.
#pragma once

#include "platform/dokan/nt_status.h"

namespace norvex::daemon {

// 0 for success statuses; EIO for an error status it does not know.
int errnoFromNtStatus(NTSTATUS status);

} // namespace norvex::daemon
