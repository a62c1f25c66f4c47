/*
 * Brings up a real mount for a test and takes it down again. The constructor builds the volume
 * settings and encryptor factory, runs DokanDriver::exec on its own thread, and polls every 50 ms
 * until the driver's mounted callback fulfils a promise. It throws if exec has exited nonzero
 * while nothing is mounted at the mount point. unmount stops the driver and joins that thread, and
 * the destructor calls it and then detaches with fusermount3 any mount still listed. The watchdog
 * member is built before the constructor body starts the driver and is destroyed first, after the
 * destructor body, so it also guards the unmount.
 */
#include "mounted_volume.h"

#include "platform/text/text.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace norvex::daemon::test {
namespace {

// The lazy flag detaches even a busy mount. With stderr dropped and the status ignored, an already
// gone mount point is not an error.
void detach(const std::filesystem::path& mountPoint) {
  const std::string command = "fusermount3 -u -z '" + mountPoint.string() + "' 2>/dev/null";
  [[maybe_unused]] const int result = std::system(command.c_str());
}

} // namespace

Watchdog::Watchdog(std::filesystem::path mountPoint, std::chrono::seconds limit)
    : thread_([this, mountPoint = std::move(mountPoint), limit] {
        std::unique_lock lock(mutex_);
        // The predicate is read under the mutex, so a disarm that lands before the wait begins is
        // not lost. wait_for yields false only when the limit passed with done_ still false.
        if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
          std::cerr << "Mounted test exceeded its time limit; detaching " << mountPoint << std::endl;
          detach(mountPoint);
          std::abort();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    // done_ is set under the mutex before the notify, so the thread sees it either on its first
    // check or on waking, and join cannot hang.
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  thread_.join();
}

bool isMountPoint(const std::filesystem::path& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  // The fifth mountinfo field is the mount point. The path is canonicalised so that a relative or
  // symlinked path still matches it.
  const std::string wanted = std::filesystem::weakly_canonical(path).string();
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == wanted) {
      return true;
    }
  }
  return false;
}

MountedVolume::MountedVolume(const std::filesystem::path& storage, const std::filesystem::path& mountPoint,
                             const std::string& keyText, EncryptionMethod method, std::chrono::seconds limit,
                             const std::u16string& fuseOptions)
    : mountPoint_(mountPoint), watchdog_(mountPoint, limit) {
  settings_.fuseOptions = fuseOptions;
  settings_.storage = fromStoredUtf8(storage.string());
  settings_.mount = fromStoredUtf8(mountPoint.string());
  settings_.brand = u"Norvex mounted test";
  settings_.quota = 1'000'000'000;
  NameStoreSettings names;
  names.method = method;
  names.storage = settings_.storage;
  {
    const std::u16string key = fromStoredUtf8(keyText);
    names.key.assign(key.begin(), key.end());
  }
  factory_ = buildEncryptorFactory(names.method, names.key);
  driver_ = std::make_unique<DokanDriver>(settings_, names, *factory_);
  driver_->signals().setCallbacks({[this] { mounted_.set_value(); }, [] {}});
  std::future<void> up = mounted_.get_future();
  // exitCode_ is atomic because exec writes it on this thread while the loop below reads it.
  thread_ = std::thread([this] { exitCode_ = driver_->exec(); });
  // exec returns at once when the mount fails; the mounted notification never comes then.
  while (up.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!isMountPoint(mountPoint_) && thread_.joinable() && exitCode_ != 0) {
      thread_.join();
      throw std::runtime_error("mount failed with exit code " + std::to_string(exitCode_));
    }
  }
}

std::uint32_t MountedVolume::unmount(bool cleanExit) {
  // When the thread is already joined, nothing is stopped again and the stored exit code comes
  // back, so a second call from the destructor is harmless.
  if (thread_.joinable()) {
    driver_->signals().setCleanExit(cleanExit);
    driver_->stop();
    thread_.join();
  }
  return exitCode_;
}

MountedVolume::~MountedVolume() {
  unmount();
  if (isMountPoint(mountPoint_)) {
    detach(mountPoint_);
  }
  driver_.reset();
}

} // namespace norvex::daemon::test
