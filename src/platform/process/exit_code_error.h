// An error that ends the daemon with an exit code of its own (exit_codes.h), so that whoever
// started it learns what stopped it from the code alone, whatever the log level. Every other
// std::exception that ends the daemon gives exitException.
#pragma once

#include "platform/process/exit_codes.h"

#include <stdexcept>
#include <string>

namespace norvex::daemon {

class ExitCodeError : public std::runtime_error {
public:
  ExitCodeError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const noexcept { return exitCode_; }

private:
  int exitCode_;
};

// The exit code for `error` when it ends the daemon.
inline int exitCodeFor(const std::exception& error) noexcept {
  const auto* coded = dynamic_cast<const ExitCodeError*>(&error);
  return coded ? coded->exitCode() : exitException;
}

} // namespace norvex::daemon
