/*
 * DirectStorage opens a storage folder without mounting it. It resolves the folder and key file,
 * loads the key, fills the volume and name-store settings, and builds the encryptor factory and
 * the driver. It then starts a DirectSession over the driver's mount options and the filled
 * operations table, and the destructor takes these down in reverse. drivePath turns a typed path
 * into an absolute path inside the drive.
 */
#include "direct_storage.h"

#include "drive_key.h"
#include "host/disk_space.h"
#include "user_folders.h"

#include "control/protocol.h"
#include "driver/callbacks.h"
#include "names/key_refused.h"
#include "platform/logging/log.h"
#include "platform/process/exit_code_error.h"
#include "platform/text/text.h"

#include <filesystem>
#include <stdexcept>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

} // namespace

DirectStorage::DirectStorage(const StorageAccess& access, bool readOnly) {
  std::optional<DefaultPlaces> defaults;
  // defaultPlaces is only called when at least one of the two places is left empty.
  if (access.storage.empty() || access.keyFile.empty()) {
    defaults = defaultPlaces();
  }
  storage_ = access.storage.empty() ? defaults->storage : absolutePath(access.storage);
  const std::string keyFile = access.keyFile.empty() ? defaults->keyFile : absolutePath(access.keyFile);
  std::error_code error;
  if (!fs::is_directory(storage_, error)) {
    throw std::runtime_error("The storage folder '" + storage_ + "' does not exist");
  }
  // Both places must exist before any key is loaded, so a missing key file stops here.
  if (!fs::exists(keyFile, error)) {
    throw std::runtime_error("The key file '" + keyFile + "' does not exist");
  }
  const DriveKey key = loadOrCreateKey(keyFile, storage_, access.method, [&] {
    return obtainPassphrase(access.passphrase, "Passphrase for " + keyFile + ": ", false);
  });
  // The driver's own warnings (a damaged name list, an item it cannot show) reach the terminal.
  daemon::log::init(daemon::log::Severity::warning);

  volume_.storage = daemon::fromStoredUtf8(storage_);
  volume_.brand = u"Norvex";
  // As a mount without --quota: the disk that holds the storage folder bounds what is written.
  volume_.quota = static_cast<std::int64_t>(diskSize(storage_).value_or(0));
  names_.storage = volume_.storage;
  names_.method = key.method == daemon::protocol::methodAesCtr128 ? daemon::EncryptionMethod::AES_CTR_128
                                                                  : daemon::EncryptionMethod::AES_CTR_256;
  names_.key.assign(key.hex.begin(), key.hex.end()); // hexadecimal digits: one unit each
  names_.randomNumbers = key.randomNameNumbers;
  names_.readOnly = readOnly;
  factory_ = daemon::buildEncryptorFactory(names_.method, names_.key);
  try {
    driver_ = std::make_unique<daemon::DokanDriver>(volume_, names_, *factory_);
  } catch (const daemon::KeyRefusedError&) {
    throw std::runtime_error(std::string(daemon::keyRefusedMessage) + " '" + storage_ +
                             "'; give the key that belongs to it with --key-file");
  } catch (const daemon::ExitCodeError& refused) {
    // Only the storage-in-use code is reworded for the person; every other ExitCodeError is
    // rethrown unchanged.
    if (refused.exitCode() == daemon::exitStorageInUse) {
      throw std::runtime_error("The storage folder '" + storage_ +
                               "' is in use by a mounted drive or another norvex command; unmount it (or wait "
                               "for that command) first");
    }
    throw;
  }
  options_ = driver_->mountOptions();
  daemon::fillOperations(operations_);
  // The session gets pointers to options_ and operations_, members that stay in place for the
  // object's whole life.
  session_ = std::make_unique<daemon::DirectSession>(&options_, &operations_);
}

DirectStorage::~DirectStorage() {
  session_.reset(); // Unmounted, while the driver still lives
  driver_.reset();
}

std::string drivePath(const std::string& typed) {
  std::string path = "/";
  // Each component is walked in turn: empty, root and "." components are skipped and ".." is
  // refused. For example, "a//./b/" gives "/a/b", and "" gives "/".
  for (const fs::path& step : fs::path(typed)) {
    const std::string name = step.string();
    if (name.empty() || name == "/" || name == ".") {
      continue;
    }
    if (name == "..") {
      throw std::invalid_argument("'" + typed + "': a path in the drive may not step up with '..'");
    }
    // The separator is added only after the first name, so the root never gets a double slash.
    path += (path.size() > 1 ? "/" : "") + name;
  }
  return path;
}

} // namespace norvex::tool
