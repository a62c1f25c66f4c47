// The driver this platform mounts with: the one place that picks the Dokan driver, so the driver
// thread depends on `Driver` alone.
#pragma once

#include "core/settings.h"
#include "crypto/encryptor_factory.h"
#include "driver/driver.h"

#include <memory>

namespace norvex::daemon {

// A DokanDriver over the settings' storage folder and mount point. Throws what the driver's
// construction throws (a key of the wrong length, a storage folder held by another driver).
std::unique_ptr<Driver> createDriver(const Settings& settings, EncryptorFactory& factory);

} // namespace norvex::daemon
