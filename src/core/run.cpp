#include "core/run.h"

#include "control/communication_socket.h"
#include "control/pipe_socket_factory.h"
#include "core/driver_thread.h"
#include "crypto/encryptor_factory.h"
#include "crypto/library_self_test.h"
#include "driver/dokan_driver.h"
#include "platform/logging/log.h"
#include "platform/process/stop_signals.h"

#include <memory>

// The run's records carry the entry's tag, "main", like the entry's own.
#define LOG_INFO_MAIN NORVEX_LOG_AS(::norvex::daemon::log::Severity::info, "main")

namespace norvex::daemon {
namespace {

// Each module gets the few settings it uses, never the settings themselves.
VolumeSettings volumeSettingsOf(const Settings& settings) {
  return {settings.storage, settings.mount, settings.brand, settings.quota, settings.fuseOptions, settings.keepMount};
}

NameStoreSettings nameStoreSettingsOf(const Settings& settings) {
  return {settings.storage, settings.method, settings.key, settings.randomNameNumbers};
}

} // namespace

int runDaemon(const Settings& settings) {
  // A daemon asked to stop by a signal unmounts and exits as after a broken pipe, instead of dying
  // with a mount that nobody serves.
  installStopSignalHandlers();

  // Before a byte is written: a cipher library that an update changed under us must not get to
  // write files that no other build can read.
  verifyCipherLibrary();

  // Created in this order and destroyed in the reverse one: each refers to those before it.
  const std::unique_ptr<EncryptorFactory> encryptorFactory = buildEncryptorFactory(settings.method, settings.key);
  const std::unique_ptr<Socket> socket = createPipeSocket(settings.nameInt);
  const auto communicationSocket = std::make_unique<CommunicationSocket>(*socket);
  const VolumeSettings volume = volumeSettingsOf(settings);
  // The daemon's driver, made on the driver thread. The name store's settings, with their copy of
  // the key text, last only while it is made.
  const auto makeDriver = [&]() -> std::unique_ptr<Driver> {
    return std::make_unique<DokanDriver>(volume, nameStoreSettingsOf(settings), *encryptorFactory);
  };
  const auto driverThread = std::make_unique<DriverThread>(*communicationSocket, settings, makeDriver);
  driverThread->start();

  try {
    while (!driverThread->isStopped()) {
      if (const int signal = stopSignal()) {
        LOG_INFO_MAIN << "main: Got " << signalName(signal);
        break;
      }
      if (!communicationSocket->poll()) {
        break;
      }
    }
  } catch (...) {
    // An error in the control channel (a malformed answer, for one) ends the daemon: unmount
    // first, or the destruction below would wait for a mount that nobody serves any more.
    if (!driverThread->isStopped()) {
      LOG_INFO_MAIN << "main: Stopping FS thread after an error";
      driverThread->stop();
    }
    throw;
  }

  if (!driverThread->isStopped()) {
    LOG_INFO_MAIN << "main: Stopping FS thread";
    driverThread->stop();
  }
  return driverThread->getExitCode();
}

} // namespace norvex::daemon
