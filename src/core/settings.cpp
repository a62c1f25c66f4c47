/*
 * Reads the daemon's settings from environment variables. Storage and mount must be non-empty; the
 * method is none, AES-CTR-128 or AES-CTR-256; a key is required unless the method is none; the
 * quota is parsed as a signed base-10 number. Each failure throws std::runtime_error or the quota
 * parser's error, so no half-filled Settings is returned.
 */
#include "core/settings.h"

#include "control/protocol.h"
#include "platform/environment.h"
#include "platform/text.h"

#include <limits>
#include <stdexcept>

namespace norvex::daemon {
namespace {

// Space, plus tab through carriage return (tab, line feed, vertical tab, form feed, carriage
// return).
bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The standard wide string-to-long-long conversion in base 10: leading white space skipped, one
// optional sign, the digits that follow; anything after them is ignored.
std::int64_t parseQuota(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // The magnitude, up to 2^63 (the most negative value); past that the digits still count.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const unsigned digit = text[i] - u'0';
    // Accepts the digit only if magnitude * 10 + digit stays at or under 2^63; for example,
    // magnitude 922337203685477580 with digit 8 gives exactly 2^63, which is accepted.
    if (magnitude > (limit - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  // No digits, as in an empty text or "+x", is an error.
  if (i == first) {
    throw std::invalid_argument("invalid stoll argument");
  }
  // A magnitude of exactly 2^63 fits only as a negative number: "-9223372036854775808" gives the
  // minimum int64, while the same digits without a minus sign throw.
  if (overflow || (!negative && magnitude == limit)) {
    throw std::out_of_range("stoll argument out of range");
  }
  // Unsigned 0 - magnitude wraps, so the cast yields the negative value, including for 2^63.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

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
  } else if (method == toWide(protocol::methodAesCtr128)) {
    settings->method = EncryptionMethod::AES_CTR_128;
  } else if (method == toWide(protocol::methodAesCtr256)) {
    settings->method = EncryptionMethod::AES_CTR_256;
  } else {
    throw std::runtime_error("Encryption mode '" + toUtf8(method) + "', use " + methodVariable +
                             " environment variable to set. Possible values are " + protocol::methodAesCtr128 + ", " +
                             protocol::methodAesCtr256);
  }

  settings->key = readEnvironmentW(keyVariable);
  // Removed before the emptiness check, so it is gone from the environment even when this throws.
  unsetEnvironment(keyVariable); // a secret: no child process inherits it
  if (settings->key.empty() && settings->method != EncryptionMethod::None) {
    throw std::runtime_error(notSpecified("Encryption key", keyVariable));
  }

  settings->volumeIcon = readEnvironmentW(volumeIconVariable);
  settings->brand = readEnvironmentW(brandVariable);
  settings->nameInt = readEnvironmentW(nameIntVariable);
  settings->quota = parseQuota(readEnvironmentW(quotaVariable));
  return settings;
}

} // namespace norvex::daemon
