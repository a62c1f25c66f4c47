// The text of the Win32 error codes this system uses, so messages carry words next to a number.
// Shared by the daemon's layers and by the controlling application (it annotates the daemon's last
// log line with it).
//
// Threading: constant data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvex::daemon {

struct Win32ErrorText {
  std::uint32_t code;
  std::string_view name; // "ERROR_PATH_NOT_FOUND"
  std::string_view text; // "The system cannot find the path specified"
};

// The entry for `code`; nullptr for a code this system never sets.
const Win32ErrorText* findWin32ErrorText(std::uint32_t code);

// "3 (ERROR_PATH_NOT_FOUND: The system cannot find the path specified)"; a code not in the table
// reads "N (unknown error)".
std::string describeWin32Error(std::uint32_t code);

// `line` with the text added after an error number that ends it or follows "error ": "Unable to
// create mount directory: 3" reads "... 3 (ERROR_PATH_NOT_FOUND: ...)". Numbers elsewhere, and
// numbers not in the table, are left alone.
std::string annotateWin32Errors(const std::string& line);

} // namespace norvex::daemon
