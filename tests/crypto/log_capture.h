// Collects the daemon's log lines ("tag@line: message") while it lives, at every severity.
#pragma once

#include "platform/log.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace norvex::daemon::test {

class LogCapture {
public:
  LogCapture() : previous_(log::maxSeverity()) {
    log::setMaxSeverity(log::Severity::verbose);
    log::addCapture(&LogCapture::collect, this);
  }
  ~LogCapture() {
    log::removeCaptures();
    log::setMaxSeverity(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when a line of `severity` tagged `tag` carries exactly `message` (or starts with it).
  bool has(log::Severity severity, const std::string& tag, const std::string& message, bool prefix = false) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& entry) {
      if (entry.first != severity || entry.second.rfind(tag + "@", 0) != 0) {
        return false;
      }
      const auto colon = entry.second.find(": ");
      const std::string text = colon == std::string::npos ? "" : entry.second.substr(colon + 2);
      return prefix ? text.rfind(message, 0) == 0 : text == message;
    });
  }
  const std::vector<std::pair<log::Severity, std::string>>& lines() const { return lines_; }

private:
  static void collect(log::Severity severity, const std::string& line, void* self) {
    static_cast<LogCapture*>(self)->lines_.emplace_back(severity, line);
  }

  log::Severity previous_;
  std::vector<std::pair<log::Severity, std::string>> lines_;
};

} // namespace norvex::daemon::test
