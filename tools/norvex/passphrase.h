// Where a passphrase comes from: a file (--passfile), a program's output (--extpass), or the
// terminal, typed without echo.
//
// Threading: one thread (the terminal is read).
#pragma once

#include <string>

namespace norvex::tool {

struct PassphraseSource {
  std::string file;    // the first line of this file
  std::string command; // the first line this command prints (run by /bin/sh -c)
};

// The passphrase, without its line end. From the terminal, `confirm` asks a second time and
// insists on the same text. Throws std::runtime_error with a message for the user when the source
// fails, gives nothing, or there is no terminal to ask.
std::string obtainPassphrase(const PassphraseSource& source, const std::string& prompt, bool confirm);

// The first line of `text`, without its line end ("\n" or "\r\n").
std::string firstLine(const std::string& text);

} // namespace norvex::tool
