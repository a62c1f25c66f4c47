// The names file-sync services give the copy they keep beside an item that two devices changed:
//   Syncthing          NAME.sync-conflict-20261214-120000-ABCDEFG      (before the extension)
//   Dropbox            NAME (Laptop's conflicted copy 2026-12-14)      (optionally " (1)" inside)
//   Nextcloud/ownCloud NAME (conflicted copy 2026-12-14 120000)
// Each form carries a date and a fixed phrase that a name the drive makes never has in that
// place (stored names are decimal numbers), so it is recognised without guessing. Forms that are
// no more than a suffix a person might type (OneDrive's "NAME-Laptop", "NAME (1)") are not read.
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

struct ConflictCopyName {
  std::string original; // the name the copy was made from: "25", ".iv_list"
  std::string date;     // "2026-12-14"
  std::string time;     // "12.00.00", or empty when the service gives none
  std::string device;   // "Laptop", a device id, or empty
  std::string copy;     // the service's own counter ("1"), or empty
};

std::optional<ConflictCopyName> parseConflictCopyName(std::string_view name);

// "conflict 2026-12-14 12.00.00 Laptop 1": what the drive writes in the shown name, the parts
// the service gave in that order.
std::string conflictLabel(const ConflictCopyName& copy);

// `name` with " (LABEL)" before its extension, so the extension stays last:
// "report.pdf" -> "report (LABEL).pdf"; ".profile" and "README" take it at the end.
std::string withLabel(std::string_view name, std::string_view label);

} // namespace norvex::daemon
