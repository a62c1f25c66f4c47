// Where a passphrase comes from: a file (--passfile), a program's output (--extpass), or the
// terminal, typed without echo.
//
// Threading: one thread (the terminal is read).
#pragma once

#include "platform/secrets/secret_memory.h"

#include <string>
#include <string_view>

namespace norvex::tool {

struct PassphraseSource {
  std::string file;    // the first line of this file
  std::string command; // the first line this command prints (run by /bin/sh -c)
};

// The passphrase, without its line end. From the terminal, `confirm` asks a second time and
// insists on the same text. Throws std::runtime_error with a message for the user when the source
// fails, gives nothing, or there is no terminal to ask. The passphrase lives in wiped memory only;
// the output of a --extpass command is wiped after use.
daemon::SecretString obtainPassphrase(const PassphraseSource& source, const std::string& prompt, bool confirm);

// The first line of `text`, without its line end ("\n" or "\r\n").
std::string_view firstLine(std::string_view text);

} // namespace norvex::tool
