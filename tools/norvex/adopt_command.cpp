/*
 * runAdopt resolves the storage folder and key file, using the default places when they are empty.
 * It checks that the folder holds a name list, loads the key (asking for a passphrase when
 * needed), and passes the settings to adoptStorageFolder. It then reports the counts on `out`.
 * adoptionNotice only asks storageNeedsAdoption and words the advice.
 */
#include "adopt_command.h"

#include "drive_key.h"
#include "user_folders.h"

#include "control/protocol.h"
#include "driver/storage_adoption.h"
#include "names/key_refused.h"
#include "platform/text/text.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

} // namespace

int runAdopt(const AdoptOptions& options, std::ostream& out) {
  const std::string storage = options.storage.empty() ? defaultPlaces().storage : absolutePath(options.storage);
  std::error_code error;
  // A folder without a regular .iv_list file counts as holding no drive; an error while checking
  // it reads as false and is refused the same way.
  if (!fs::is_regular_file(fs::path(storage) / ".iv_list", error)) {
    throw std::runtime_error("'" + storage + "' holds no drive to adopt");
  }
  const std::string keyFile = options.keyFile.empty() ? defaultPlaces().keyFile : absolutePath(options.keyFile);
  const DriveKey key = loadOrCreateKey(keyFile, storage, options.method, [&] {
    return obtainPassphrase(options.passphrase, "Passphrase for " + keyFile + ": ", false);
  });
  daemon::NameStoreSettings settings;
  settings.storage = daemon::toWide(storage);
  // Any method other than the 128-bit constant maps to AES_CTR_256.
  settings.method = key.method == daemon::protocol::methodAesCtr128 ? daemon::EncryptionMethod::AES_CTR_128
                                                                    : daemon::EncryptionMethod::AES_CTR_256;
  settings.key.assign(key.hex.begin(), key.hex.end()); // hexadecimal digits: one unit each
  daemon::Adoption adoption;
  try {
    adoption = daemon::adoptStorageFolder(settings);
  } catch (const daemon::KeyRefusedError&) {
    throw std::runtime_error(std::string(daemon::keyRefusedMessage) + ": " + storage);
  }
  out << "Adopted " << storage << ": the links, modes and owners of its " << adoption.items
      << " items are trusted as they are now.\n";
  // Items that could not be tagged make the exit code 1, even though the rest were adopted.
  if (adoption.failed > 0) {
    out << adoption.failed << " items could not be tagged; they show as private files and folders.\n";
    return 1;
  }
  return 0;
}

std::optional<std::string> adoptionNotice(const std::string& storage) {
  if (!daemon::storageNeedsAdoption(daemon::toWide(storage))) {
    return std::nullopt;
  }
  return "The drive in " + storage +
         " holds links, modes or owners stored before this version authenticated them; until it is adopted they "
         "show as private files and folders of yours. If you just upgraded and nobody else could have changed the "
         "storage folder since, unmount and run: norvex adopt " +
         storage;
}

} // namespace norvex::tool
