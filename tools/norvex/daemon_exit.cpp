/*
 * Turns the daemon's ExitStatus into text and a code for the person who started it.
 * describeDaemonExit gives the sentence, and exitExplainsItself marks the codes whose sentence
 * needs no log. logHint uses that and the log level to point at the daemon's log, and toolExitCode
 * gives norvex's own exit code.
 */
#include "daemon_exit.h"

#include "names/key_refused.h"
#include "platform/process/stop_signals.h"

#include <cctype>

namespace norvex::tool {

std::string describeDaemonExit(const ExitStatus& status, const std::string& storage) {
  if (!status.exited) {
    // A status that is not an exit means a signal ended the daemon: the sentence names the signal
    // and points to fusermount3 in case the drive is still listed.
    return std::string("norvexd was ended by ") + daemon::signalName(status.signal) + " (signal " +
           std::to_string(status.signal) + "); if the drive is still listed, unmount it with fusermount3 -u";
  }
  const std::string code = " (exit code " + std::to_string(status.code) + ")";
  switch (status.code) {
  case normalDaemonExit: return "norvexd stopped normally" + code;
  case daemon::exitNotRun: return "norvexd stopped before the drive was mounted" + code;
  case daemon::exitMountFolder: return "norvexd could not prepare the mount point" + code;
  case daemon::exitDriverMissing:
    return "norvexd could not use the filesystem driver; is fuse3 installed and /dev/fuse usable?" + code;
  case daemon::exitDriverVersion: return "norvexd found a filesystem driver of the wrong version" + code;
  case daemon::exitDriverStart: return "norvexd could not start the filesystem driver" + code;
  case daemon::exitMountRefused: return "norvexd could not mount the drive; is the mount point free?" + code;
  case daemon::exitMountFailed: return "norvexd could not mount the drive" + code;
  case daemon::exitException: return "norvexd stopped on an error" + code;
  // The refusals with codes of their own name the storage folder and say what to do next; the
  // other codes get one plain sentence.
  case daemon::exitStorageInUse:
    return "The storage folder '" + storage +
           "' is already in use by another norvexd, or by norvex ls, cat, export or import: the drive is mounted "
           "already (norvex status lists your drives; unmount it there first) or one of those commands is still "
           "at work. Nothing was mounted" +
           code;
  case daemon::exitNameListNotRegular:
    return "The storage folder's name list '" + storage +
           "/.iv_list' is not a regular file (a folder, link or special file); norvexd left it untouched and "
           "mounted nothing. Put the drive's own .iv_list back in its place" +
           code;
  case daemon::exitKeyRefused:
    return std::string(daemon::keyRefusedMessage) + " '" + storage +
           "'; nothing in it was changed. Give the key that belongs to it with --key-file" + code;
  case daemon::exitCipherLibrary:
    return "norvexd's start-up check of the cipher library (OpenSSL) failed: the installed library gives "
           "other answers than it must, so nothing was mounted or written. Reinstall the system's OpenSSL library" +
           code;
  case daemon::exitExecFailed: return "norvexd could not be run" + code;
  // Any code not listed here gets the general sentence with its number.
  default: return "norvexd failed" + code;
  }
}

bool exitExplainsItself(const ExitStatus& status) {
  if (!status.exited) {
    return false;
  }
  switch (status.code) {
  // These are the codes that get a full sentence in describeDaemonExit, plus the normal end.
  case normalDaemonExit:
  case daemon::exitStorageInUse:
  case daemon::exitNameListNotRegular:
  case daemon::exitKeyRefused:
  case daemon::exitCipherLibrary: return true;
  default: return false;
  }
}

bool logLevelShowsErrors(const std::string& logLevel) {
  // Only the first letter is compared, ignoring case: "fatal" or "F" hides errors, while "warn" or
  // an empty level shows them.
  return logLevel.empty() || std::toupper(static_cast<unsigned char>(logLevel.front())) != 'F';
}

std::string logHint(const ExitStatus& status, const std::string& logFile, const std::string& logLevel,
                    bool logWritten) {
  // This is checked before the log level, so a signal or a self-explaining exit gets no hint even
  // at a level that hides errors.
  if (!status.exited || exitExplainsItself(status)) {
    return "";
  }
  if (!logLevelShowsErrors(logLevel)) {
    return "at log level " + logLevel + " norvexd logs no errors; mount again with --log-level ERROR to see why";
  }
  if (logFile.empty()) {
    return "its log above says more";
  }
  // A log file this run did not write to yields an empty hint.
  return logWritten ? "see the log at " + logFile : "";
}

int toolExitCode(const ExitStatus& status) {
  if (!status.exited) {
    // A signal follows the shell's convention: SIGTERM (15) gives 143.
    return 128 + status.signal;
  }
  // The daemon's normal code maps to 0, and every other code passes through unchanged; for
  // example, 215 stays 215.
  return status.code == normalDaemonExit ? 0 : status.code;
}

} // namespace norvex::tool
