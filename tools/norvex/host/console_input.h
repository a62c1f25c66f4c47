// Lines typed on standard input, collected without ever blocking the caller's loop.
//
// Threading: one thread.
#pragma once

#include <string>
#include <vector>

namespace norvex::tool {

class ConsoleInput {
public:
  // The complete lines (without their line end) that arrived since the last call; a last line
  // without a line end is delivered when the input ends.
  std::vector<std::string> takeLines();
  // True once standard input has ended or failed.
  bool ended() const { return ended_; }

private:
  std::string pending_;
  bool ended_ = false;
};

} // namespace norvex::tool
