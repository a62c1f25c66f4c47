// Collects the messages of the log records written while it lives, from any thread.
#pragma once

#include "platform/log.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace norvex::daemon::test {

class LogCapture {
public:
  explicit LogCapture(log::Severity maxSeverity = log::Severity::verbose) {
    log::setMaxSeverity(maxSeverity);
    log::addCapture(
        [](log::Severity severity, const std::string& line, void* context) {
          auto* self = static_cast<LogCapture*>(context);
          std::lock_guard lock(self->mutex);
          // Console lines are "tag@line: message".
          self->records.emplace_back(severity, line.substr(line.find(": ") + 2));
        },
        this);
  }
  ~LogCapture() { log::removeCaptures(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<log::Severity, std::string>> all() const {
    std::lock_guard lock(mutex);
    return records;
  }
  // How many records of `severity` carry exactly `message`.
  int count(log::Severity severity, const std::string& message) const {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& [s, m] : records) {
      n += (s == severity && m == message) ? 1 : 0;
    }
    return n;
  }

private:
  mutable std::mutex mutex;
  std::vector<std::pair<log::Severity, std::string>> records;
};

} // namespace norvex::daemon::test
