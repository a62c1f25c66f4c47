// The callback layer between the Dokan layer and DokanDriverImpl: each Dokan callback finds the
// volume's implementation, which the global context of its options points to, binds its
// operation and runs it through `call`. The file info's Context holds 0, a folder's raw storage
// handle, or a file's InternalHandle (owned there from the open until the first clean-up or close).
//
// Threading: the volume's callback thread only.
#pragma once

#include "driver/dokan_driver_impl.h"
#include "driver/internal_handle.h"
#include "platform/dokan/dokan.h"

namespace norvex::daemon {

// The implementation of the volume whose options the file info points to.
DokanDriverImpl& implOf(PDOKAN_FILE_INFO fileInfo);
// The open file's record; null for a folder (logged as an error) or when nothing is open.
InternalHandle* getInternalHandle(PDOKAN_FILE_INFO fileInfo);
// The raw storage handle of what is open: the folder's handle or the file's; INVALID_HANDLE_VALUE
// when there is none.
HANDLE storageHandle(PDOKAN_FILE_INFO fileInfo);

NTSTATUS do_DeleteDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO fileInfo);

// Every member the volume serves; the others (locks, streams) stay null.
void fillOperations(DOKAN_OPERATIONS& operations);

} // namespace norvex::daemon
