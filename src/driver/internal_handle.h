// The record of one open file of the volume, kept in the Dokan context of its handle from the
// open until the handle's clean-up. Used only on the volume's callback thread.
#pragma once

#include "crypto/virtual_file.h"
#include "platform/win32/types.h"

#include <memory>

namespace norvex::daemon {

struct InternalHandle {
  // Owns the storage handle through its backing file: releasing it closes the handle.
  std::unique_ptr<VirtualFile> file;
  // A copy for the calls that need the raw handle (times, renames, security); never closed here.
  HANDLE handle = nullptr;
};

} // namespace norvex::daemon
