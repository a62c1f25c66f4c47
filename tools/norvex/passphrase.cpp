/*
 * Obtains a passphrase from one of three sources, tried in a fixed order: a file, then a shell
 * command's output, then a hidden terminal prompt. Each source's text is cut to its first line and
 * held in a SecretString. An empty result is refused with a message that names its source.
 */
#include "passphrase.h"

#include "host/command_runner.h"
#include "host/secret_file.h"
#include "host/terminal_secret.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace norvex::tool {
namespace {

daemon::SecretString nonEmpty(std::string_view passphrase, const std::string& from) {
  if (passphrase.empty()) {
    throw std::runtime_error("The passphrase from " + from + " is empty");
  }
  return daemon::SecretString(passphrase);
}

std::string octal(unsigned mode) {
  char text[8];
  // Only the permission bits are kept, printed with a leading zero: mode 0100644 gives "0644".
  std::snprintf(text, sizeof text, "0%o", mode & 0777u);
  return text;
}

// The first line of a passphrase file. One that others can read is no secret: said, as for a key
// file, though still used (a script may have no other place for it).
daemon::SecretString passphraseFromFile(const std::string& file) {
  const SecretFileRead read = readSecretFile(file, true);
  // Missing and failed reads give the system's error text; a link, a non-regular file and the
  // tooOpen state all get the same "not a regular file" message.
  switch (read.state) {
  case SecretFileState::readable: break;
  case SecretFileState::missing:
  case SecretFileState::failed:
    throw std::runtime_error("Unable to read the passphrase file '" + file + "': " + std::strerror(read.error));
  case SecretFileState::link:
  case SecretFileState::notRegular:
  case SecretFileState::tooOpen: throw std::runtime_error("The passphrase file '" + file + "' is not a regular file");
  }
  // Any group or other permission bit warns: 0640 does, 0600 does not.
  if ((read.mode & 077) != 0) {
    std::cerr << "norvex: warning: the passphrase file '" << file << "' can be read by other users (mode "
              << octal(read.mode) << "). Make it private with: chmod 600 '" << file << "'" << std::endl;
  }
  return nonEmpty(firstLine(read.content), "'" + file + "'");
}

} // namespace

std::string_view firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // Only one '\r' just before the line end is removed: "abc\r\ndef" gives "abc", and text without
  // '\n' is returned whole.
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

daemon::SecretString obtainPassphrase(const PassphraseSource& source, const std::string& prompt, bool confirm) {
  // When several sources are given, a file wins over a command, and either wins over the terminal.
  if (!source.file.empty()) {
    return passphraseFromFile(source.file);
  }
  if (!source.command.empty()) {
    CommandResult result = runShellCommand(source.command);
    daemon::SecretString line(firstLine(result.output));
    // The first line is copied into wiped memory first. The raw output is then wiped before either
    // error can be thrown, so no path leaves it behind.
    OPENSSL_cleanse(result.output.data(), result.output.size());
    if (!result.started) {
      throw std::runtime_error("Unable to run the passphrase command '" + source.command +
                               "': " + std::strerror(result.error));
    }
    if (result.exitCode != 0) {
      throw std::runtime_error("The passphrase command '" + source.command + "' failed (exit code " +
                               std::to_string(result.exitCode) + ")");
    }
    return nonEmpty(line, "the command '" + source.command + "'");
  }
  auto first = readHiddenLine(prompt);
  if (!first) {
    throw std::runtime_error(
        "No terminal to ask for the passphrase; give it with --passfile FILE or --extpass COMMAND");
  }
  // Refused before it is asked for a second time.
  if (first->empty()) {
    throw std::runtime_error("The passphrase from the terminal is empty");
  }
  // Without confirm, one reading is enough.
  if (confirm) {
    const auto second = readHiddenLine("Repeat it: ");
    if (!second || *second != *first) {
      throw std::runtime_error("The two passphrases differ; nothing was changed");
    }
  }
  return std::move(*first);
}

} // namespace norvex::tool
