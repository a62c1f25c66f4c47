#include "mount_session.h"

#include "console_commands.h"
#include "control_peer.h"
#include "daemon_exit.h"
#include "platform/host/child_process.h"
#include "platform/host/console_input.h"
#include "platform/host/control_listener.h"
#include "platform/stop_signals.h"
#include "storage_usage.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace norvex::tool {
namespace {

using Clock = std::chrono::steady_clock;

// How often the storage folder is measured while the drive is mounted.
constexpr auto sizeInterval = std::chrono::seconds(2);
// How long one pass of the loop waits for the daemon to say something.
constexpr int passMilliseconds = 50;

} // namespace

int runMountSession(const MountPlan& plan, bool console) {
  daemon::installStopSignalHandlers();
  const std::string folder = runtimeFolder();
  const std::string socketName = freshControlSocketName();
  ControlListener listener(folder + "/" + socketName);
  ChildProcess norvexd(plan.daemonProgram, daemonEnvironment(plan, socketName, folder));

  ControlPeer peer;
  bool ready = false;
  peer.onReady = [&](std::int64_t pid) {
    ready = true;
    std::cout << "Drive ready at " << plan.mount << " (norvexd pid " << pid << ", storage " << plan.storage << ")."
              << (console ? "" : " Press Ctrl-C to unmount.") << std::endl;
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
  bool manualSize = false;
  std::optional<std::uint64_t> sizeSent;
  Clock::time_point nextSizeCheck{};

  for (;;) {
    if (const auto status = norvexd.poll()) {
      if (status->exited && status->code == normalDaemonExit) {
        std::cout << "Drive unmounted." << std::endl;
      } else {
        std::cerr << "norvex: " << describeDaemonExit(*status) << std::endl;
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
        const ConsoleCommand command = parseConsoleCommand(line);
        if (std::holds_alternative<ConsoleHelp>(command)) {
          std::cout << consoleHelpText << std::flush;
        } else if (const auto* error = std::get_if<ConsoleError>(&command)) {
          std::cerr << "norvex: " << error->message << std::endl;
        } else if (const auto* event = std::get_if<ConsoleEvent>(&command)) {
          manualSize = manualSize || event->manualSize;
          peer.queueEvent(event->event);
        }
      }
    }

    if (ready && !manualSize && !peer.exitQueued() && Clock::now() >= nextSizeCheck) {
      nextSizeCheck = Clock::now() + sizeInterval;
      const std::uint64_t used = storageUsage(plan.storage);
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
