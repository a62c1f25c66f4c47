// `norvex adopt`: the one-time step that trusts the links, modes and owners a storage folder held
// before this version authenticated them (driver/storage_adoption.h), and the notice `norvex
// mount` gives while a folder looks as if it needs it.
#pragma once

#include "passphrase.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace norvex::tool {

struct AdoptOptions {
  std::string storage; // empty: the default place
  std::string keyFile; // empty: the default place
  std::string method;
  PassphraseSource passphrase;
};
// The exit code of `norvex`: 0 when every item was tagged, 1 when some could not be (said on
// `out`). Throws std::runtime_error with a message for the user: no drive in the folder, a key
// that does not open it, a mount that holds it.
int runAdopt(const AdoptOptions& options, std::ostream& out);

// What `norvex mount` says of a storage folder that looks made before tags; nullopt otherwise.
std::optional<std::string> adoptionNotice(const std::string& storage);

} // namespace norvex::tool
