// The everyday commands besides mount: init, passwd, unmount and status. Each returns the exit
// code of `norvex` and throws std::runtime_error with a message for the user.
#pragma once

#include "passphrase.h"
#include "wrapped_key.h"

#include <iosfwd>
#include <string>

namespace norvex::tool {

struct InitOptions {
  std::string storage; // empty: the default place
  std::string keyFile; // empty: the default place
  std::string method;
  PassphraseSource passphrase;
  ScryptParameters scrypt;
};
int runInit(const InitOptions& options, std::ostream& out);

struct PasswdOptions {
  std::string keyFile; // empty: the default place
  PassphraseSource oldPassphrase;
  PassphraseSource newPassphrase; // only its file is used; else the terminal
  ScryptParameters scrypt;
};
int runPasswd(const PasswdOptions& options, std::ostream& out);

// `mount` empty: the only drive of this user that is mounted, or stopped (its daemon gone). A
// drive that processes use is refused, naming them, unless `lazy`: then it is detached at once
// and served until the last file open on it is closed.
int runUnmount(const std::string& mount, bool lazy, std::ostream& out);

int runStatus(std::ostream& out);

// "1.5 GiB" style: the size in the largest unit that keeps a number of at least 1.
std::string humanSize(std::uint64_t bytes);

} // namespace norvex::tool
