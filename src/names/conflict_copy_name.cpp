/*
 * Recognises the conflict-copy names of three sync services with anchored regexes and pulls out
 * the original name, date, time, device and counter. The other two functions build the label shown
 * for such a copy and splice it in before a name's extension.
 */
#include "names/conflict_copy_name.h"

#include <regex>

namespace norvex::daemon {
namespace {

// Rebuilds the original name from the text before the service's marker and the text after it, such
// as an extension.
std::string joined(const std::ssub_match& a, const std::ssub_match& b) { return a.str() + b.str(); }

} // namespace

std::optional<ConflictCopyName> parseConflictCopyName(std::string_view name) {
  // Cheap test first: listings ask for every name that is not a plain number.
  if (name.find("conflict") == std::string_view::npos) {
    return std::nullopt;
  }
  static const std::regex syncthing(
      R"(^(.*)\.sync-conflict-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-([A-Z0-9]{7})(.*)$)");
  static const std::regex dropbox(R"(^(.+?) \((.+)'s conflicted copy (\d{4}-\d{2}-\d{2})(?: \((\d+)\))?\)(.*)$)");
  static const std::regex nextcloud(R"(^(.+?) \(conflicted copy (\d{4}-\d{2}-\d{2}) (\d{2})(\d{2})(\d{2})\)(.*)$)");
  const std::string text(name);
  std::smatch m;
  ConflictCopyName copy;
  if (std::regex_match(text, m, syncthing)) {
    // Example: "25.sync-conflict-20261214-120000-ABCDEFG.txt" gives original "25.txt", date
    // "2026-12-14", time "12.00.00" and device "ABCDEFG".
    copy.original = joined(m[1], m[9]);
    copy.date = m[2].str() + "-" + m[3].str() + "-" + m[4].str();
    copy.time = m[5].str() + "." + m[6].str() + "." + m[7].str();
    copy.device = m[8].str();
  } else if (std::regex_match(text, m, dropbox)) {
    copy.original = joined(m[1], m[5]);
    copy.device = m[2].str();
    copy.date = m[3].str();
    copy.copy = m[4].str();
  } else if (std::regex_match(text, m, nextcloud)) {
    copy.original = joined(m[1], m[6]);
    copy.date = m[2].str();
    copy.time = m[3].str() + "." + m[4].str() + "." + m[5].str();
  } else {
    return std::nullopt;
  }
  // The Syncthing pattern accepts an empty prefix and suffix, so a match that leaves no original
  // name is refused.
  if (copy.original.empty()) {
    return std::nullopt;
  }
  return copy;
}

std::string conflictLabel(const ConflictCopyName& copy) {
  std::string label = "conflict " + copy.date;
  for (const std::string* part : {&copy.time, &copy.device, &copy.copy}) {
    if (!part->empty()) {
      label += ' ';
      label += *part;
    }
  }
  return label;
}

std::string withLabel(std::string_view name, std::string_view label) {
  const std::string suffix = " (" + std::string(label) + ")";
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name rather than an extension, so the label goes at the
  // end.
  if (dot == std::string_view::npos || dot == 0) {
    return std::string(name) + suffix;
  }
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

} // namespace norvex::daemon
