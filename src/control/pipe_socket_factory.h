// Opens the transport to the controlling application.
#pragma once

#include "control/socket.h"

#include <memory>
#include <string>

namespace norvex::daemon {

// Connects to the pipe "\\.\pipe\" + `name` (the name as given, unchecked) and hands the caller
// sole ownership of the transport. Throws what WindowsSocket's constructor throws.
std::unique_ptr<Socket> createPipeSocket(const std::u16string& name);

} // namespace norvex::daemon
