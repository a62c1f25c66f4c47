/*
 * Shows the running file and byte count by rewriting a single terminal line, at most every 200 ms
 * unless a redraw is forced, and formats byte counts for it.
 */
#include "copy_progress.h"

#include <cstdio>
#include <iterator>
#include <ostream>

namespace norvex::tool {

void CopyProgress::finish() {
  if (show_) {
    redraw(true);
    terminal_ << "\n" << std::flush;
  }
}

void CopyProgress::redraw(bool now) {
  if (!show_) {
    return;
  }
  const auto at = std::chrono::steady_clock::now();
  if (!now && drawn_ && at - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = at;
  drawn_ = true;
  // "\r" returns to the start of the line, and "\x1b[K" clears whatever a longer earlier text left
  // behind.
  terminal_ << "\r" << files_ << " files, " << byteText(bytes_) << "\x1b[K" << std::flush;
}

std::string byteText(std::uint64_t bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " bytes";
  }
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // For example, 1536 bytes divides once to 1.5 and prints "1.5 KiB"; EiB is the last unit.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

} // namespace norvex::tool
