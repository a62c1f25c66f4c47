// The daemon's logger: one process-wide instance, a console sink and an optional rolling file.
//
// Records are written with the stream macros below:
//     LOG_INFO << "Driver state: " << state;
// A record whose severity is above the current maximum is never formatted: the macro tests
// the level before it evaluates any operand. Every record carries the function it comes from
// ("norvex::daemon::Class::operation", "main" for the entry) and its source line.
//
// A warning of the same function, line and text as one written in the last ten minutes is left out
// of the console and the files; the next one after that says how many were (repeat_limit.h).
//
// Threading: any thread may log at any time after `init`; the maximum severity is an atomic.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace norvex::daemon::log {

enum class Severity : int { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// Only the first character counts, case-insensitively (F, E, W, I, D, V); anything else is none.
Severity severityFromString(std::string_view text);
// "NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"; "NONE" for values outside 1..6.
const char* severityToString(Severity severity);

// Sets up the console sink (function, line and message, coloured by severity when the console is
// a terminal) and the maximum severity. Calling it again replaces the sinks.
void init(Severity maxSeverity);
// Adds a rolling file: date and time, severity, thread, function, line and message, UTF-8. The
// file rolls at `maxFileSize` bytes and `maxFiles` files are kept. Every file is the user's alone
// (mode 0600) and a symbolic link at the path is refused (PrivateRollingFile). Throws on an
// unusable path.
void addRollingFile(const std::string& path, std::size_t maxFileSize, std::size_t maxFiles);
// Adds a sink that receives each finished console line (for tests and diagnostics).
void addCapture(void (*sink)(Severity, const std::string& line, void* context), void* context);
void removeCaptures();

void setMaxSeverity(Severity severity);
Severity maxSeverity();
bool enabled(Severity severity);

// "void norvex::daemon::X::f(int) const" -> "norvex::daemon::X::f"; "int main()" -> "main".
std::string functionTag(std::string_view prettyFunction);

// One record; it is written when the object goes out of scope at the end of the statement.
class Record {
public:
  Record(Severity severity, const char* prettyFunction, int line)
      : severity_(severity), function_(prettyFunction), line_(line) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  // Wide (UTF-16) text is written as UTF-8; lone surrogates become U+FFFD.
  Record& operator<<(std::u16string_view text);
  Record& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
  Record& operator<<(const char16_t* text) { return *this << std::u16string_view(text ? text : u"(null)"); }
  // A null narrow pointer prints "(null)", as the stream would crash on it.
  Record& operator<<(const char* text) {
    stream_ << (text ? text : "(null)");
    return *this;
  }
  // Also for a mutable pointer (getenv's result), which the template below would take.
  Record& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  template <class T> Record& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

private:
  Severity severity_;
  const char* function_;
  int line_;
  std::ostringstream stream_;
};

} // namespace norvex::daemon::log

#define NORVEX_LOG(severity)                                                                                           \
  if (!::norvex::daemon::log::enabled(severity)) {                                                                     \
  } else                                                                                                               \
    ::norvex::daemon::log::Record(severity, __PRETTY_FUNCTION__, __LINE__)

// A record under a fixed tag instead of the enclosing function's: the daemon's run writes its
// records under the entry's tag, "main".
#define NORVEX_LOG_AS(severity, tag)                                                                                   \
  if (!::norvex::daemon::log::enabled(severity)) {                                                                     \
  } else                                                                                                               \
    ::norvex::daemon::log::Record(severity, tag, __LINE__)

#define LOG_FATAL NORVEX_LOG(::norvex::daemon::log::Severity::fatal)
#define LOG_ERROR NORVEX_LOG(::norvex::daemon::log::Severity::error)
#define LOG_WARNING NORVEX_LOG(::norvex::daemon::log::Severity::warning)
#define LOG_INFO NORVEX_LOG(::norvex::daemon::log::Severity::info)
#define LOG_DEBUG NORVEX_LOG(::norvex::daemon::log::Severity::debug)
#define LOG_VERBOSE NORVEX_LOG(::norvex::daemon::log::Severity::verbose)
