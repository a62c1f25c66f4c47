/*
 * Builds the daemon's Settings from environment variables in a fixed order and checks each one as
 * it is read, so a failure throws before any later variable is read. The storage folder and the
 * mount point are required. The method must be empty or one of two known names, and a key is
 * required only when a method is chosen.
 */
#include "settings/settings.h"

#include "platform/dokan/mount_options.h"
#include "platform/process/environment.h"
#include "platform/text/text.h"
#include "settings/decimal.h"

#include <stdexcept>

namespace norvex::daemon {
namespace {

std::string notSpecified(const char* what, const char* variable) {
  return std::string(what) + " not specified, use " + variable + " environment variable to set.";
}

} // namespace

std::unique_ptr<Settings> readSettings() {
  auto settings = std::make_unique<Settings>();

  settings->storage = readEnvironmentW(storageVariable);
  if (settings->storage.empty()) {
    throw std::runtime_error(notSpecified("Driver storage location", storageVariable));
  }
  settings->mount = readEnvironmentW(mountVariable);
  if (settings->mount.empty()) {
    throw std::runtime_error(notSpecified("Mount point", mountVariable));
  }

  const std::u16string method = readEnvironmentW(methodVariable);
  if (method.empty()) {
    settings->method = EncryptionMethod::None;
  } else if (method == toWide(methodAesCtr128)) {
    settings->method = EncryptionMethod::AES_CTR_128;
  } else if (method == toWide(methodAesCtr256)) {
    settings->method = EncryptionMethod::AES_CTR_256;
  } else {
    throw std::runtime_error("Encryption mode '" + toStoredUtf8(method) + "', use " + methodVariable +
                             " environment variable to set. Possible values are " + methodAesCtr128 + ", " +
                             methodAesCtr256);
  }

  settings->key = readSecretEnvironmentW(keyVariable);
  unsetEnvironment(keyVariable); // a secret: no child process inherits it
  // The variable has already been removed at this point, so even this throw leaves it out of the
  // environment; with no method, an empty key is accepted.
  if (settings->key.empty() && settings->method != EncryptionMethod::None) {
    throw std::runtime_error(notSpecified("Encryption key", keyVariable));
  }

  settings->volumeIcon = readEnvironmentW(volumeIconVariable);
  settings->brand = readEnvironmentW(brandVariable);
  settings->nameInt = readEnvironmentW(nameIntVariable);
  // An empty or non-numeric quota throws std::invalid_argument from parseDecimal; text after the
  // leading digits is ignored.
  settings->quota = parseDecimal(readEnvironmentW(quotaVariable));
  settings->fuseOptions = readEnvironmentW(fuseOptionsVariable);
  const std::u16string numbers = readEnvironmentW(nameNumbersVariable);
  if (numbers == u"random") {
    settings->randomNameNumbers = true;
  } else if (!numbers.empty() && numbers != u"sequential") {
    throw std::runtime_error("Name numbering '" + toStoredUtf8(numbers) + "', use " + nameNumbersVariable +
                             " environment variable to set. Possible values are sequential, random");
  }
  if (const auto refused = refusedMountOption(toStoredUtf8(settings->fuseOptions))) {
    throw std::runtime_error(refusedMountOptionMessage(*refused));
  }
  // Only the exact value "1" keeps the mount directory; any other text, "true" included, leaves it
  // off.
  settings->keepMount = readEnvironmentW(keepMountVariable) == u"1";
  return settings;
}

} // namespace norvex::daemon
