/*
 * Builds and destroys the objects behind this layer's handles, and turns a HANDLE back into its
 * object, refusing any handle that is not live or not of an accepted kind.
 */
#include "platform/win32/handle_object.h"

#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_calls.h"

#include <unistd.h>

namespace norvex::daemon {

HandleObject::HandleObject(HandleKind kind, int fd, std::string path) : kind(kind), fd(fd), path(std::move(path)) {}

HandleObject::~HandleObject() {
  if (fd >= 0) {
    // A pipe is a socket of the system's own; every other descriptor came from the seam.
    if (kind == HandleKind::Pipe) {
      ::close(fd);
    } else {
      systemCalls().close(fd);
    }
  }
  // Clearing the mark makes handleObject refuse this handle if it is passed in again while its
  // memory can still be read.
  mark = 0;
}

HandleObject* handleObject(HANDLE handle, std::initializer_list<HandleKind> kinds) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    auto* object = static_cast<HandleObject*>(handle);
    if (object->mark == HandleObject::liveMark) {
      // Any one of the listed kinds is accepted; an empty list accepts nothing.
      for (HandleKind kind : kinds) {
        if (object->kind == kind) {
          return object;
        }
      }
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

} // namespace norvex::daemon
