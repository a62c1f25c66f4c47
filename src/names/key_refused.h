// The refusal of a key that opens none of the storage folder's name records: thrown while the
// name list loads, before anything is written; it ends the daemon with exitKeyRefused.
#pragma once

#include "platform/process/exit_code_error.h"

namespace norvex::daemon {

inline constexpr const char* keyRefusedMessage = "The key does not open this storage folder";

class KeyRefusedError : public ExitCodeError {
public:
  KeyRefusedError() : ExitCodeError(exitKeyRefused, keyRefusedMessage) {}
};

} // namespace norvex::daemon
