// A real mount: DokanDriver::exec on a thread of its own over a storage folder, at a mount point
// under a temporary folder, driven by the test with ordinary file calls. Every mount is watched:
// past its time limit the mount is detached and the test process ends. The destructor always
// unmounts, through the driver and, should that fail, with fusermount3.
#pragma once

#include "crypto/encryptor_factory.h"
#include "driver/dokan_driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvex::daemon::test {

// Detaches the mount and aborts the process when it is not disarmed in time.
class Watchdog {
public:
  Watchdog(std::filesystem::path mountPoint, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

bool isMountPoint(const std::filesystem::path& path);

class MountedVolume {
public:
  // Mounts (with the extra mount options of Settings::fuseOptions, if any) and waits until the
  // volume is up; throws std::runtime_error when it does not come up.
  MountedVolume(const std::filesystem::path& storage, const std::filesystem::path& mountPoint,
                const std::string& keyText, EncryptionMethod method,
                std::chrono::seconds limit = std::chrono::seconds(240), const std::u16string& fuseOptions = {});
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  const std::filesystem::path& root() const { return mountPoint_; }
  // Stops the driver (with the clean-exit flag when asked) and waits for `exec`: its exit code.
  std::uint32_t unmount(bool cleanExit = false);

private:
  std::filesystem::path mountPoint_;
  VolumeSettings settings_;
  std::unique_ptr<EncryptorFactory> factory_;
  std::unique_ptr<DokanDriver> driver_;
  std::promise<void> mounted_;
  std::thread thread_;
  std::atomic<std::uint32_t> exitCode_{0};
  Watchdog watchdog_;
};

} // namespace norvex::daemon::test
