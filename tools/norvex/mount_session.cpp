#include "mount_session.h"

#include "console_commands.h"
#include "control/protocol.h"
#include "control_peer.h"
#include "crash_reports.h"
#include "daemon_exit.h"
#include "drive_records.h"
#include "host/background.h"
#include "host/child_process.h"
#include "host/console_input.h"
#include "host/control_listener.h"
#include "host/crash_report_server.h"
#include "host/process_signals.h"
#include "names/key_refused.h"
#include "platform/process/stop_signals.h"
#include "platform/text/error_text.h"
#include "storage_usage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace norvex::tool {
namespace {

using Clock = std::chrono::steady_clock;

// How often the storage folder is measured while the drive is mounted, at most (a folder that
// takes long to walk is walked less often).
constexpr auto sizeInterval = std::chrono::seconds(2);
// How long one pass of the loop waits for the daemon to say something.
constexpr int passMilliseconds = 50;

std::uint64_t fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Removes the drive's record when the session ends, however it ends.
struct RecordGuard {
  std::string path;
  ~RecordGuard() {
    if (!path.empty()) {
      removeDriveRecord(path);
    }
  }
};

} // namespace

std::string lastLogLine(const std::string& logFile, std::uint64_t from) {
  std::ifstream in(logFile, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) {
    return "";
  }
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      last = line;
    }
  }
  return last;
}

bool logHolds(const std::string& logFile, std::uint64_t from, const std::string& text) {
  std::ifstream in(logFile, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) {
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

int runMountSession(const MountPlan& plan, const SessionOptions& options) {
  const bool console = options.console;
  daemon::installStopSignalHandlers();
  const std::string folder = runtimeFolder();
  const std::string socketName = freshControlSocketName();
  ControlListener listener(folder + "/" + socketName);
  for (const auto& name : takeUnmentionedCrashReports()) {
    std::cerr << "norvex: norvexd crashed during an earlier mount; its report: " << crashFolder() << "/" << name
              << std::endl;
  }
  // Serves the daemon's crash reporter; when another mount of ours already serves it, that one
  // keeps the reports.
  CrashReportServer crashServer(crashServerPath());
  auto keepCrashReports = [&] {
    for (const auto& report : crashServer.collect()) {
      try {
        std::cerr << "norvex: norvexd crashed; its report: " << saveCrashReport(report) << std::endl;
      } catch (const std::exception& error) {
        std::cerr << "norvex: norvexd crashed, and its report could not be kept: " << error.what() << std::endl;
      }
    }
  };
  const std::uint64_t logStart = plan.daemonOutput.empty() ? 0 : fileSize(plan.daemonOutput);
  ChildProcess norvexd(plan.daemonProgram, daemonEnvironment(plan, socketName, folder), plan.daemonOutput);

  ControlPeer peer;
  bool ready = false;
  RecordGuard record;
  peer.onReady = [&](std::int64_t pid) {
    ready = true;
    try {
      record.path =
          saveDriveRecord(DriveRecord{plan.storage, plan.mount, currentProcessId(), norvexd.pid(), plan.daemonOutput});
    } catch (const std::exception& error) {
      std::cerr << "norvex: the drive is mounted, but norvex status will not list it: " << error.what() << std::endl;
    }
    std::ostringstream message;
    message << "Drive ready at " << plan.mount << " (norvexd pid " << pid << ", storage " << plan.storage << ").";
    if (options.background) {
      message << "\nServed in the background by norvex pid " << currentProcessId()
              << "; unmount it with: norvex unmount " << plan.mount << "\n";
      options.background->reportReady(message.str(), plan.daemonOutput.empty() ? "/dev/null" : plan.daemonOutput);
    } else {
      std::cout << message.str() << (console ? "" : " Press Ctrl-C to unmount.") << std::endl;
    }
  };
  peer.onProblem = [](const std::string& problem) {
    std::cerr << "norvex: unexpected message from norvexd: " << problem << std::endl;
  };

  std::unique_ptr<StreamConnection> connection;
  ConsoleInput input;
  if (console) {
    std::cout << consoleHelpText << std::flush;
  }
  int signalsHandled = 0;
  bool confirmingDeletion = false;
  bool manualSize = false;
  std::optional<std::uint64_t> sizeSent;
  Clock::time_point nextSizeCheck{};

  for (;;) {
    keepCrashReports();
    if (const auto status = norvexd.poll()) {
      // The report of a crash may still be on its way: a last look before the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(status->exited ? 0 : 100));
      keepCrashReports();
      if (status->exited && status->code == normalDaemonExit) {
        std::cout << "Drive unmounted." << std::endl;
      } else {
        std::cerr << "norvex: " << describeDaemonExit(*status) << std::endl;
        // The one refusal a user can mend at once: said plainly, before the log's last line.
        if (!plan.daemonOutput.empty() && logHolds(plan.daemonOutput, logStart, daemon::keyRefusedMessage)) {
          std::cerr << "norvex: " << daemon::keyRefusedMessage << "; nothing in it was changed" << std::endl;
        }
        if (!plan.daemonOutput.empty()) {
          const std::string last = lastLogLine(plan.daemonOutput, logStart);
          if (!last.empty()) {
            std::cerr << "norvex: the daemon's last message: " << daemon::annotateWin32Errors(last) << "\n"
                      << "norvex: its whole log: " << plan.daemonOutput << std::endl;
          }
        }
      }
      return toolExitCode(*status);
    }

    if (!connection) {
      connection = listener.accept(passMilliseconds);
    } else if (connection->isOpen()) {
      std::string bytes;
      connection->readAvailable(bytes, passMilliseconds);
      peer.receive(bytes);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(passMilliseconds));
    }

    // The first stop signal asks for an orderly unmount; a second one insists, a third one kills.
    const int signals = daemon::stopSignalCount();
    if (signals > signalsHandled) {
      if (signalsHandled == 0) {
        std::cout << "Unmounting..." << std::endl;
        peer.queueEvent(exitEvent(false));
      } else if (signals == 2) {
        std::cerr << "norvex: asking norvexd to stop at once (SIGTERM)" << std::endl;
        norvexd.terminate();
      } else {
        std::cerr << "norvex: killing norvexd" << std::endl;
        norvexd.kill();
      }
      signalsHandled = signals;
    }

    if (console) {
      for (const auto& line : input.takeLines()) {
        if (confirmingDeletion) {
          confirmingDeletion = false;
          if (confirmsDeletion(line, plan.storage)) {
            peer.queueEvent(exitEvent(true));
          } else {
            std::cout << "The name did not match; nothing is deleted." << std::endl;
          }
          continue;
        }
        const ConsoleCommand command = parseConsoleCommand(line);
        if (std::holds_alternative<ConsoleHelp>(command)) {
          std::cout << consoleHelpText << std::flush;
        } else if (const auto* error = std::get_if<ConsoleError>(&command)) {
          std::cerr << "norvex: " << error->message << std::endl;
        } else if (const auto* event = std::get_if<ConsoleEvent>(&command)) {
          if (event->event.contains(daemon::protocol::keyEvent) &&
              event->event.get(daemon::protocol::keyEvent).to_str() == daemon::protocol::eventExitClean) {
            // Deleting every stored file cannot be undone: the folder's name must be typed.
            confirmingDeletion = true;
            std::cout << "This unmounts the drive and DELETES the storage folder " << plan.storage
                      << " with every file in it.\nType the folder's name ("
                      << plan.storage.substr(plan.storage.rfind('/') + 1)
                      << ") to go ahead, anything else to keep it: " << std::flush;
            continue;
          }
          manualSize = manualSize || event->manualSize;
          peer.queueEvent(event->event);
        }
      }
    }

    if (ready && !manualSize && !peer.exitQueued() && Clock::now() >= nextSizeCheck) {
      const auto walkStart = Clock::now();
      const std::uint64_t used = storageUsage(plan.storage);
      const auto walk = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - walkStart);
      nextSizeCheck = Clock::now() + nextUsageCheck(walk, sizeInterval);
      if (used != sizeSent) {
        peer.queueEvent(sizeEvent(used));
        sizeSent = used;
      }
    }

    if (connection) {
      const std::string outgoing = peer.takeOutgoing();
      if (!outgoing.empty()) {
        connection->writeAll(outgoing);
      }
    }
  }
}

} // namespace norvex::tool
