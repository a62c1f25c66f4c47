// Collects the console lines ("tag@line: message") of the log records written while it lives, from
// any thread. It raises the maximum severity while it lives and puts the previous one back after.
#pragma once

#include "platform/logging/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace norvex::daemon::test {

struct LogLine {
  log::Severity severity;
  std::string line; // "tag@line: message"
  // "norvex::daemon::Class::operation", the function that wrote the record.
  std::string tag() const;
  // The text after "tag@line: ".
  std::string message() const;
};

class LogCapture {
public:
  explicit LogCapture(log::Severity maxSeverity = log::Severity::verbose);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(log::Severity severity) const;

  // How many lines carry exactly `message`: of any severity, or of `severity`.
  int count(const std::string& message) const;
  int count(log::Severity severity, const std::string& message) const;
  // Whether a line of `severity` carries exactly `message` (and comes from the function `tag`).
  bool contains(log::Severity severity, const std::string& message) const;
  bool contains(log::Severity severity, const std::string& tag, const std::string& message) const;
  // Whether the message of a line of `severity` has `text` anywhere in it.
  bool mentions(log::Severity severity, const std::string& text) const;
  // Whether a message of any severity begins with `prefix`.
  bool startsWith(const std::string& prefix) const;

  void clear();

private:
  static void collect(log::Severity severity, const std::string& line, void* context);

  log::Severity previous_;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

} // namespace norvex::daemon::test
