// The running count of an export or import (files and bytes), redrawn on one line of a terminal
// at most a few times a second and ended with a line break; silent when `show` is false.
// Main thread of norvex.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace norvex::tool {

class CopyProgress {
public:
  CopyProgress(std::ostream& terminal, bool show) : terminal_(terminal), show_(show) {}
  void addFile() {
    ++files_;
    redraw(false);
  }
  void addBytes(std::uint64_t count) {
    bytes_ += count;
    redraw(false);
  }
  // The last count, then the line break.
  void finish();

  std::uint64_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

private:
  void redraw(bool now);

  std::ostream& terminal_;
  bool show_;
  bool drawn_ = false;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// "12.3 MiB" and the like: bytes in the largest binary unit that leaves a number of at least 1.
std::string byteText(std::uint64_t bytes);

} // namespace norvex::tool
