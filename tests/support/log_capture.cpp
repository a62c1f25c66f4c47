/*
 * Implements LogCapture. The constructor saves the current maximum severity, sets the new one and
 * registers collect with this object as its context. collect appends each line under the mutex, so
 * records from any thread are kept. The queries take a copy of the lines under the lock and then
 * filter the copy. The destructor removes the captures and then restores the saved severity.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace norvex::daemon::test {

// The tag is the text before the first '@'. With no '@', find returns npos and substr gives the
// whole line.
std::string LogLine::tag() const { return line.substr(0, line.find('@')); }

std::string LogLine::message() const {
  const auto colon = line.find(": ");
  // The message starts after the first ": ". A tag's "::" does not match, because a colon follows
  // the colon: "a::b@12: hi" gives "hi". With no ": " the message is empty.
  return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

// previous_ is initialised from the current severity before setMaxSeverity changes it.
LogCapture::LogCapture(log::Severity maxSeverity) : previous_(log::maxSeverity()) {
  log::setMaxSeverity(maxSeverity);
  log::addCapture(&LogCapture::collect, this);
}

LogCapture::~LogCapture() {
  // Captures are removed before the severity is put back, so collect is not called on an object
  // that is being destroyed.
  log::removeCaptures();
  log::setMaxSeverity(previous_);
}

void LogCapture::collect(log::Severity severity, const std::string& line, void* context) {
  // The context is the pointer registered in the constructor.
  auto* self = static_cast<LogCapture*>(context);
  const std::lock_guard lock(self->mutex_);
  self->lines_.push_back({severity, line});
}

std::vector<LogLine> LogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  // The lines are returned by copy, so callers can read them while other threads keep logging.
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    out.push_back(line.message());
  }
  return out;
}

std::vector<std::string> LogCapture::messages(log::Severity severity) const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    if (line.severity == severity) {
      out.push_back(line.message());
    }
  }
  return out;
}

int LogCapture::count(const std::string& message) const {
  const auto all = messages();
  // Only exact matches are counted; a message that merely contains the text is not.
  return static_cast<int>(std::count(all.begin(), all.end(), message));
}

int LogCapture::count(log::Severity severity, const std::string& message) const {
  const auto some = messages(severity);
  return static_cast<int>(std::count(some.begin(), some.end(), message));
}

bool LogCapture::contains(log::Severity severity, const std::string& message) const {
  return count(severity, message) > 0;
}

bool LogCapture::contains(log::Severity severity, const std::string& tag, const std::string& message) const {
  const auto all = lines();
  return std::any_of(all.begin(), all.end(), [&](const LogLine& line) {
    return line.severity == severity && line.tag() == tag && line.message() == message;
  });
}

bool LogCapture::mentions(log::Severity severity, const std::string& text) const {
  const auto some = messages(severity);
  return std::any_of(some.begin(), some.end(),
                     [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

bool LogCapture::startsWith(const std::string& prefix) const {
  const auto all = messages();
  // rfind(prefix, 0) can only match at position 0, so comparing the result with 0 is a starts-with
  // test.
  return std::any_of(all.begin(), all.end(), [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
}

void LogCapture::clear() {
  const std::lock_guard lock(mutex_);
  lines_.clear();
}

} // namespace norvex::daemon::test
