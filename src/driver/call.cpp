// The one place where the exceptions of an operation become the status Dokan passes on.
#include "driver/dokan_driver_impl.h"

#include "crypto/storage_errors.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <new>
#include <stdexcept>

namespace norvex::daemon {

// Reads the calling thread's current Win32 error, so it means something only straight after a
// failing Win32 call.
NTSTATUS lastErrorStatus() { return DokanNtStatusFromWin32(GetLastError()); }

// The storage types come before std::exception, from which all of them derive, so each keeps its
// own status; any other std::exception still becomes a generic failure instead of escaping into
// Dokan.
NTSTATUS DokanDriverImpl::call(OperationRef operation) {
  try {
    return operation();
  } catch (const WindowsSysCall& error) {
    LOG_ERROR << "Exception: " << error.what() << " " << error.errorCode;
    // Uses the code captured when the exception was built, not the thread's current last error.
    return DokanNtStatusFromWin32(error.errorCode);
  } catch (const std::bad_alloc& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_MEMORY_NOT_ALLOCATED;
  } catch (const std::invalid_argument& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_INVALID_PARAMETER;
  } catch (const BadFileDescriptor& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_GENERIC_COMMAND_FAILED;
  } catch (const WriteError& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_IO_DEVICE_ERROR;
  } catch (const OperationNotSupported& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_NOT_SUPPORTED;
  } catch (const std::exception& error) {
    LOG_ERROR << "Exception: " << error.what();
    return STATUS_GENERIC_COMMAND_FAILED;
  }
}

} // namespace norvex::daemon
