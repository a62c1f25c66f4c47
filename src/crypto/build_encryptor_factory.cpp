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
  std::vector<std::uint8_t> key = hexToBytes(toUtf8(settings.key), true);
  return std::make_unique<AesEncryptorFactory>(std::move(key), settings.method);
}

} // namespace norvex::daemon
