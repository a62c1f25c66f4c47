// A storage folder opened without a mount, for `norvex ls`, `cat`, `export` and `import`: the key
// read as `mount` reads it, then the daemon's own driver over the folder (which confines it, takes
// its lock and checks the key) served through the Dokan layer's own requests
// (platform/dokan/direct_session.h). While it lives no daemon can mount the folder.
// Main thread of norvex; owns everything it opens.
#pragma once

#include "passphrase.h"

#include "crypto/encryptor_factory.h"
#include "driver/dokan_driver.h"
#include "platform/dokan/direct_session.h"

#include <memory>
#include <string>

namespace norvex::tool {

struct StorageAccess {
  std::string storage; // empty: the default place
  std::string keyFile; // empty: the default place
  std::string method;  // empty: from the key
  PassphraseSource passphrase;
};

class DirectStorage {
public:
  // Throws std::runtime_error with a message for the person: no such folder or key, a wrong key,
  // the folder in use by a mounted drive or another norvex command.
  DirectStorage(const StorageAccess& access, bool readOnly);
  ~DirectStorage();
  DirectStorage(const DirectStorage&) = delete;
  DirectStorage& operator=(const DirectStorage&) = delete;

  const std::string& storage() const { return storage_; }
  daemon::DirectSession& session() { return *session_; }

private:
  std::string storage_;
  daemon::VolumeSettings volume_;
  daemon::NameStoreSettings names_;
  std::unique_ptr<daemon::EncryptorFactory> factory_;
  std::unique_ptr<daemon::DokanDriver> driver_;
  DOKAN_OPTIONS options_{};
  DOKAN_OPERATIONS operations_{};
  std::unique_ptr<daemon::DirectSession> session_;
};

// The drive's path for what a person typed ("", "a/b", "/a/b/"): "/" or "/a/b". Throws
// std::invalid_argument for a ".." step, which could only leave the drive.
std::string drivePath(const std::string& typed);

} // namespace norvex::tool
