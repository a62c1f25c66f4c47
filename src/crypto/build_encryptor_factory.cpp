#include "core/hex_to_bytes.h"
#include "core/settings.h"
#include "crypto/encryptor_factory.h"
#include "platform/text.h"

#include <stdexcept>

namespace norvex::daemon {

std::unique_ptr<EncryptorFactory> buildEncryptorFactory(const Settings& settings) {
  if (settings.method == EncryptionMethod::None) {
    throw std::runtime_error("buildEncryptorFactory: No encryption mode set");
  }
  const SecretBytes key = hexToBytes(toUtf8Secret(settings.key), true);
  return std::make_unique<AesEncryptorFactory>(key, settings.method);
}

} // namespace norvex::daemon
