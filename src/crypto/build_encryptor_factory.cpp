/*
 * Turns a method and its key as hexadecimal text into a content-key factory, refusing the method
 * None and decoding the key with the content digit table.
 */
#include "crypto/encryptor_factory.h"
#include "crypto/hex_to_bytes.h"
#include "platform/text/text.h"

#include <stdexcept>

namespace norvex::daemon {

std::unique_ptr<EncryptorFactory> buildEncryptorFactory(EncryptionMethod method, std::u16string_view keyText) {
  if (method == EncryptionMethod::None) {
    throw std::runtime_error("buildEncryptorFactory: No encryption mode set");
  }
  const SecretBytes key = hexToBytes(toStoredUtf8Secret(keyText), true);
  return std::make_unique<AesEncryptorFactory>(key, method);
}

} // namespace norvex::daemon
