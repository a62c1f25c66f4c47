// norvexd: the daemon's entry. Sets up logging from the environment, starts the crash handler,
// reads the settings and hands over to the run. Its settings come from the environment; the only
// arguments are --help and --version, which print and exit without starting.
#include "core/run.h"
#include "platform/crash/crash_handler.h"
#include "platform/logging/log.h"
#include "platform/process/exit_code_error.h"
#include "platform/text/text.h"
#include "settings/settings.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

using namespace norvex::daemon;

namespace {

constexpr std::size_t logFileSize = 5242880; // bytes per file
constexpr std::size_t logFileCount = 30;
constexpr const char* crashServerPipe = "\\\\.\\pipe\\tolm-breakpad";

#ifndef NORVEX_VERSION
#define NORVEX_VERSION "unknown"
#endif

const char* const usage = R"(Usage: norvexd [--help | --version]

norvexd shows an encrypted storage folder as a mounted drive. It is started by a controlling
application (norvex), which passes every setting in the environment and answers its requests on a
local control socket; a person mounts a drive with norvex mount. See norvexd(8).

Environment: ARVENTA_STORAGE, ARVENTA_MOUNT, ARVENTA_KEY, ARVENTA_METHOD, ARVENTA_NAME_INT,
ARVENTA_QUOTA, ARVENTA_BRAND, ARVENTA_LOG_LEVEL, ARVENTA_LOG_FILE, ARVENTA_FUSE_OPTIONS,
ARVENTA_KEEP_MOUNT.

Exit codes: 4 after a normal run; 209 stopped before the drive was mounted; 210 the mount point
could not be prepared; 211-216 the drive could not be mounted (215: the mount point is in use);
217 stopped on an error; 219 the storage folder is in use by another norvexd; 220 its .iv_list is
not a regular file; 221 the key does not open the storage folder; 222 the cipher library failed its
start-up check.
)";

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << usage;
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "norvexd " NORVEX_VERSION "\n";
    return 0;
  }
  // Until the logger exists, and for the messages about the log file itself, notices go to
  // standard error (as UTF-8: the daemon's wide strings are UTF-16, not the stream's wchar_t).
  log::Severity level = log::Severity::info;
  if (const char* levelText = std::getenv(logLevelVariable)) {
    level = log::severityFromString(levelText);
    if (level == log::Severity::none) {
      std::cerr << "Invalid log level value, logging to level " << log::severityToString(log::Severity::info) << ". "
                << std::endl;
      level = log::Severity::info;
    }
  } else {
    std::cerr << "Log level not specified, logging to level " << log::severityToString(log::Severity::info)
              << ". Use environment variable " << logLevelVariable << " to specify the severity" << std::endl;
  }
  log::init(level);
  // As soon as a refusal can be logged, and before the key is read: no core file may ever hold it
  // (it sits in the environment from the start). Refused, the daemon runs on; its secrets are
  // still wiped when freed.
  Platform::keepOutOfCoreDumps();

  if (const char* logFile = std::getenv(logFileVariable)) {
    std::cerr << "Logging to file " << logFile << std::endl;
    try {
      log::addRollingFile(logFile, logFileSize, logFileCount);
    } catch (const std::exception& e) {
      // The daemon runs on with the console only.
      LOG_ERROR << "Could not open the log file: " << e.what();
    }
    // Standard error is not redirected: it stays with whoever started the daemon (the controlling
    // application shows it). The record is still written, with no file named, because readers of
    // the log look for it; it names no file because there is none.
    LOG_INFO << "Redirecting stderr to file ";
  } else {
    std::cerr << "Log file not specified, logging to console only. Use environment variable " << logFileVariable
              << " to specify the log file" << std::endl;
  }

  Platform::startCrashHandler(toWide(crashServerPipe)); // without a server the daemon runs on

  if (log::enabled(log::Severity::debug)) {
    LOG_DEBUG << "main: mountpoint: '" << std::getenv(mountVariable)
              << "' (loaded from syncsetting - on load, credentials should be read as well)";
  }

  try {
    LOG_INFO << "main: App starting";
    const std::unique_ptr<Settings> settings = readSettings();

    return runDaemon(*settings);
  } catch (const std::exception& e) {
    LOG_ERROR << "main. Error " << e.what();
    return exitCodeFor(e);
  }
}
