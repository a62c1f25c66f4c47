// The refusal of a key that opens none of the storage folder's name records: thrown while the
// name list loads, before anything is written, and shown to the user as its message.
#pragma once

#include <stdexcept>

namespace norvex::daemon {

inline constexpr const char* keyRefusedMessage = "The key does not open this storage folder";

class KeyRefusedError : public std::runtime_error {
public:
  KeyRefusedError() : std::runtime_error(keyRefusedMessage) {}
};

} // namespace norvex::daemon
