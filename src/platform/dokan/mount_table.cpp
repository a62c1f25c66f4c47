/*
 * Finds the device of the topmost mount at a path by scanning mountinfo text line by line and
 * keeping the last match; the current table is read whole from /proc/self/mountinfo.
 */
#include "platform/dokan/mount_table.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace norvex::daemon {
namespace {

std::string unescape(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // This takes a backslash followed by three octal digits, the first only 0 to 3 so the value
    // fits a byte: \040 gives 0*64 + 4*8 + 0 = 32, a space.
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                       field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7';
    if (octal) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

} // namespace

std::optional<std::string> topMountDevice(const std::string& mountinfo, const std::string& mountPoint) {
  // ID PARENT MAJ:MIN ROOT MOUNTPOINT ...; a later line at the same place was mounted over the
  // earlier ones.
  std::optional<std::string> device;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words(5);
    for (std::string& word : words) {
      fields >> word;
    }
    // The stream is false when a line has fewer than five words, so such lines never match.
    if (fields && unescape(words[4]) == mountPoint) {
      device = words[2];
    }
  }
  return device;
}

std::optional<std::string> currentTopMountDevice(const std::string& mountPoint) {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return topMountDevice(text.str(), mountPoint);
}

} // namespace norvex::daemon
