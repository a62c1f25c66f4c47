#include "platform/logging/log.h"

#include "platform/logging/private_log_file.h"
#include "platform/logging/repeat_limit.h"
#include "platform/text/utf.h"

#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <cctype>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvex::daemon::log {
namespace {

// The process-wide logger (the one instance the daemon has). The console and the rolling file
// take differently formatted lines, so each has its own spdlog logger; both are guarded by
// `sinksMutex` while they are swapped, and are otherwise thread-safe (the *_mt sinks).
struct Sinks {
  std::shared_ptr<spdlog::logger> console;
  std::vector<std::shared_ptr<spdlog::logger>> files;
  struct Capture {
    void (*sink)(Severity, const std::string&, void*);
    void* context;
  };
  std::vector<Capture> captures;
  // Warnings written to the console and the files; the captures see every record.
  RepeatLimit repeatedWarnings;
};

std::atomic<int> currentMax{static_cast<int>(Severity::info)};
std::mutex sinksMutex;
Sinks& sinks() {
  static Sinks instance;
  return instance;
}

spdlog::level::level_enum toSpdlog(Severity severity) {
  switch (severity) {
  case Severity::fatal: return spdlog::level::critical;
  case Severity::error: return spdlog::level::err;
  case Severity::warning: return spdlog::level::warn;
  case Severity::info: return spdlog::level::info;
  case Severity::debug: return spdlog::level::debug;
  case Severity::verbose: return spdlog::level::trace;
  case Severity::none: break;
  }
  return spdlog::level::off;
}

} // namespace

Severity severityFromString(std::string_view text) {
  if (text.empty()) {
    return Severity::none;
  }
  switch (std::toupper(static_cast<unsigned char>(text.front()))) {
  case 'F': return Severity::fatal;
  case 'E': return Severity::error;
  case 'W': return Severity::warning;
  case 'I': return Severity::info;
  case 'D': return Severity::debug;
  case 'V': return Severity::verbose;
  default: return Severity::none;
  }
}

const char* severityToString(Severity severity) {
  switch (severity) {
  case Severity::fatal: return "FATAL";
  case Severity::error: return "ERROR";
  case Severity::warning: return "WARN";
  case Severity::info: return "INFO";
  case Severity::debug: return "DEBUG";
  case Severity::verbose: return "VERB";
  case Severity::none: break;
  }
  return "NONE";
}

void init(Severity maxSeverity) {
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  // The console colours of the daemon's conventions: fatal white on red, error red, warning
  // yellow, debug and verbose cyan; info keeps the terminal's own colour.
  sink->set_color(spdlog::level::critical, "\x1B[97m\x1B[41m");
  sink->set_color(spdlog::level::err, "\x1B[91m");
  sink->set_color(spdlog::level::warn, "\x1B[93m");
  sink->set_color(spdlog::level::info, "");
  sink->set_color(spdlog::level::debug, "\x1B[96m");
  sink->set_color(spdlog::level::trace, "\x1B[96m");
  auto console = std::make_shared<spdlog::logger>("console", std::move(sink));
  console->set_pattern("%^%v%$");
  console->set_level(spdlog::level::trace);
  {
    std::lock_guard lock(sinksMutex);
    sinks().console = std::move(console);
    sinks().files.clear();
  }
  setMaxSeverity(maxSeverity);
}

void addRollingFile(const std::string& path, std::size_t maxFileSize, std::size_t maxFiles) {
  // spdlog counts the rolled files beside the current one; the total kept is `maxFiles`.
  auto sink = std::make_shared<PrivateRollingFile>(path, maxFileSize, maxFiles > 0 ? maxFiles - 1 : 0);
  auto file = std::make_shared<spdlog::logger>("file", std::move(sink));
  file->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
  file->set_level(spdlog::level::trace);
  file->flush_on(spdlog::level::trace);
  std::lock_guard lock(sinksMutex);
  sinks().files.push_back(std::move(file));
}

void addCapture(void (*sink)(Severity, const std::string&, void*), void* context) {
  std::lock_guard lock(sinksMutex);
  sinks().captures.push_back({sink, context});
}

void removeCaptures() {
  std::lock_guard lock(sinksMutex);
  sinks().captures.clear();
}

void setMaxSeverity(Severity severity) { currentMax.store(static_cast<int>(severity), std::memory_order_relaxed); }

Severity maxSeverity() { return static_cast<Severity>(currentMax.load(std::memory_order_relaxed)); }

bool enabled(Severity severity) {
  return severity != Severity::none && static_cast<int>(severity) <= currentMax.load(std::memory_order_relaxed);
}

namespace {

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The length of the operator's name that starts at `at` ("operator<<", "operator()", "operator
// bool"), or 0 when no operator's name starts there. Its brackets, blanks and parentheses are part
// of the name, not of template arguments, the return type or the parameter list.
std::size_t operatorNameLength(std::string_view pretty, std::size_t at) {
  constexpr std::string_view keyword = "operator";
  if (pretty.substr(at, keyword.size()) != keyword || (at > 0 && isIdentifierChar(pretty[at - 1]))) {
    return 0;
  }
  std::size_t end = at + keyword.size();
  if (end < pretty.size() && isIdentifierChar(pretty[end])) {
    return 0; // an identifier that merely begins with "operator"
  }
  if (pretty.substr(end, 2) == "()") {
    return end + 2 - at;
  }
  // A symbol ("<<", "->", "new[]") or a conversion (" bool", " const char*"): up to the parameters.
  while (end < pretty.size() && pretty[end] != '(') {
    ++end;
  }
  return end - at;
}

} // namespace

std::string functionTag(std::string_view pretty) {
  // Cut at the parameter list: the first '(' outside template brackets and operator names.
  int depth = 0;
  std::size_t end = pretty.size();
  std::size_t operatorStart = std::string_view::npos;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    if (const std::size_t length = depth == 0 ? operatorNameLength(pretty, i) : 0) {
      operatorStart = i;
      i += length - 1;
      continue;
    }
    const char c = pretty[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  // The name starts after the last space outside template brackets (past the return type); an
  // operator's name is passed over whole.
  std::size_t begin = 0;
  depth = 0;
  for (std::size_t i = operatorStart < end ? operatorStart : end; i-- > 0;) {
    const char c = pretty[i];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      --depth;
    } else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
      begin = i + 1;
      break;
    }
  }
  return std::string(pretty.substr(begin, end - begin));
}

Record& Record::operator<<(std::u16string_view text) {
  stream_ << utf16ToUtf8Lossy(text);
  return *this;
}

Record::~Record() {
  const std::string tag = functionTag(function_);
  const std::string message = stream_.str();
  std::ostringstream consoleLine;
  consoleLine << tag << '@' << line_ << ": " << message;
  const std::string console = consoleLine.str();

  std::lock_guard lock(sinksMutex);
  Sinks& all = sinks();
  const auto level = toSpdlog(severity_);
  std::optional<std::size_t> leftOut = 0;
  if (severity_ == Severity::warning) {
    leftOut = all.repeatedWarnings.admit(console, RepeatLimit::Clock::now());
  }
  if (leftOut) {
    const std::string note = *leftOut == 0 ? "" : " (" + std::to_string(*leftOut) + " more like it left out)";
    if (all.console) {
      all.console->log(level, console + note);
    }
    if (!all.files.empty()) {
      std::ostringstream fileLine;
      fileLine << std::left << std::setw(5) << severityToString(severity_) << " [" << spdlog::details::os::thread_id()
               << "] [" << tag << '@' << line_ << "] " << message << note;
      for (const auto& file : all.files) {
        file->log(level, fileLine.str());
      }
    }
  }
  for (const auto& capture : all.captures) {
    capture.sink(severity_, console, capture.context);
  }
}

} // namespace norvex::daemon::log
