/*
 * Builds this platform's driver: a DokanDriver over the given settings and encryptor factory.
 */
#include "driver/driver_factory.h"

#include "driver/dokan_driver.h"

namespace norvex::daemon {

std::unique_ptr<Driver> createDriver(const Settings& settings, EncryptorFactory& factory) {
  return std::make_unique<DokanDriver>(settings, factory);
}

} // namespace norvex::daemon
