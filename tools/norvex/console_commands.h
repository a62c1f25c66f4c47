// The commands of the console mode, typed one per line on standard input by someone who drives
// the daemon by hand while integrating it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <picojson.h>

namespace norvex::tool {

struct ConsoleHelp {};
struct ConsoleError {
  std::string message;
};
// An event for the daemon; `manualSize` marks a used size typed by hand (automatic updates stop).
struct ConsoleEvent {
  picojson::value event;
  bool manualSize = false;
};

using ConsoleCommand = std::variant<std::monostate, ConsoleHelp, ConsoleError, ConsoleEvent>;

// "exit", "exit clean" (or "exit_clean"), "log LEVEL", "size BYTES", "help"; an empty line is
// std::monostate.
ConsoleCommand parseConsoleCommand(const std::string& line);

extern const char* const consoleHelpText;

// Whether `line` confirms deleting `storage`: it holds the folder's own name (the last component),
// blanks around it aside.
bool confirmsDeletion(const std::string& line, const std::string& storage);

} // namespace norvex::tool
