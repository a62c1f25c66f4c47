/*
 * parseConsoleCommand splits a typed line into blank-separated words. It maps the verb and word
 * count to a help request, an event built by the control peer's helpers, or an error message.
 * confirmsDeletion checks the reply typed when a clean exit asks for the storage folder's name.
 */
#include "console_commands.h"

#include "control_peer.h"

#include <sstream>
#include <vector>

namespace norvex::tool {

const char* const consoleHelpText = "Commands:\n"
                                    "  exit          unmount and stop the daemon\n"
                                    "  exit clean    unmount, stop, and DELETE the storage folder (asks for its name)\n"
                                    "  log LEVEL     change the daemon's log level (FATAL ERROR WARN INFO DEBUG VERB)\n"
                                    "  size BYTES    report BYTES as the used size (stops the automatic updates)\n"
                                    "  help          show this list\n";

ConsoleCommand parseConsoleCommand(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  if (words.empty()) {
    return std::monostate{};
  }
  const std::string& verb = words[0];
  if (verb == "help" && words.size() == 1) {
    return ConsoleHelp{};
  }
  if (verb == "exit" && words.size() == 1) {
    return ConsoleEvent{exitEvent(false)};
  }
  // The clean exit has two spellings: "exit clean" as two words or "exit_clean" as one.
  if ((verb == "exit" && words.size() == 2 && words[1] == "clean") || (verb == "exit_clean" && words.size() == 1)) {
    return ConsoleEvent{exitEvent(true)};
  }
  if (verb == "log" && words.size() == 2) {
    return ConsoleEvent{logEvent(words[1])};
  }
  if (verb == "size" && words.size() == 2) {
    const std::string& text = words[1];
    // The 19-digit limit keeps stoull from overflowing. Nineteen nines is still below 2^64, but a
    // 20-digit number such as 18446744073709551616 is refused here instead of throwing inside
    // stoull.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
      return ConsoleError{"size needs a number of bytes, for example: size 1048576"};
    }
    return ConsoleEvent{sizeEvent(std::stoull(text)), true};
  }
  return ConsoleError{"unknown command '" + line + "'; type help for the list"};
}

bool confirmsDeletion(const std::string& line, const std::string& storage) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return false;
  }
  const std::string typed = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  // The name is whatever follows the last '/'. With no '/', rfind gives npos, npos + 1 wraps to 0,
  // and the whole string is the name. A trailing '/' gives an empty name, which never confirms.
  const std::string name = storage.substr(storage.rfind('/') + 1);
  return !name.empty() && typed == name;
}

} // namespace norvex::tool
