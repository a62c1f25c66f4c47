// Collects the console lines ("tag@line: message") of the records written while it lives.
#pragma once

#include "platform/log.h"

#include <string>
#include <vector>

namespace norvex::daemon::test {

struct CapturedRecord {
  log::Severity severity;
  std::string line;
};

class LogCapture {
public:
  explicit LogCapture(log::Severity maxSeverity = log::Severity::verbose) {
    log::setMaxSeverity(maxSeverity);
    log::addCapture(
        [](log::Severity severity, const std::string& line, void* context) {
          static_cast<LogCapture*>(context)->records.push_back({severity, line});
        },
        this);
  }
  ~LogCapture() { log::removeCaptures(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The message part of each line, without "tag@line: ".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : records) {
      out.push_back(record.line.substr(record.line.find(": ") + 2));
    }
    return out;
  }

  std::vector<CapturedRecord> records;
};

} // namespace norvex::daemon::test
