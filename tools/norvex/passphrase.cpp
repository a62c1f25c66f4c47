#include "passphrase.h"

#include "host/command_runner.h"
#include "host/terminal_secret.h"

#include <cerrno>
#include <openssl/crypto.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace norvex::tool {
namespace {

std::string nonEmpty(std::string passphrase, const std::string& from) {
  if (passphrase.empty()) {
    throw std::runtime_error("The passphrase from " + from + " is empty");
  }
  return passphrase;
}

// A passphrase in a file others can read is no secret: said, as for a key file, though still used
// (a script may have no other place for it).
void warnIfOthersCanRead(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms permissions = fs::status(file, error).permissions();
  const fs::perms open = fs::perms::group_all | fs::perms::others_all;
  if (!error && (permissions & open) != fs::perms::none) {
    std::cerr << "norvex: warning: the passphrase file '" << file << "' can be read by other users (mode 0" << std::oct
              << (static_cast<unsigned>(permissions) & 0777u) << std::dec << "). Make it private with: chmod 600 '"
              << file << "'" << std::endl;
  }
}

} // namespace

std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::string obtainPassphrase(const PassphraseSource& source, const std::string& prompt, bool confirm) {
  if (!source.file.empty()) {
    warnIfOthersCanRead(source.file);
    std::ifstream in(source.file, std::ios::binary);
    if (!in) {
      throw std::runtime_error("Unable to read the passphrase file '" + source.file + "': " + std::strerror(errno));
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    std::string line = firstLine(text);
    OPENSSL_cleanse(text.data(), text.size());
    return nonEmpty(std::move(line), "'" + source.file + "'");
  }
  if (!source.command.empty()) {
    CommandResult result = runShellCommand(source.command);
    std::string line = firstLine(result.output);
    OPENSSL_cleanse(result.output.data(), result.output.size());
    if (!result.started) {
      throw std::runtime_error("Unable to run the passphrase command '" + source.command +
                               "': " + std::strerror(result.error));
    }
    if (result.exitCode != 0) {
      throw std::runtime_error("The passphrase command '" + source.command + "' failed (exit code " +
                               std::to_string(result.exitCode) + ")");
    }
    return nonEmpty(std::move(line), "the command '" + source.command + "'");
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
  if (confirm) {
    auto second = readHiddenLine("Repeat it: ");
    const bool same = second && *second == *first;
    if (second) {
      OPENSSL_cleanse(second->data(), second->size());
    }
    if (!same) {
      OPENSSL_cleanse(first->data(), first->size());
      throw std::runtime_error("The two passphrases differ; nothing was changed");
    }
  }
  return nonEmpty(std::move(*first), "the terminal");
}

} // namespace norvex::tool
