/*
 * Seals a drive key under a passphrase and reads the sealed form back from its JSON file. wrapKey
 * and unwrapKey both check the scrypt parameters and derive a 32-byte wrapping key into memory
 * that is wiped on scope exit. They then set up AES-256-GCM with the text from
 * wrappedKeyAdditionalData as authenticated data, binding the parameters, salt and nonce to the
 * ciphertext. formatWrappedKey writes the fields in a fixed order. parseWrappedKey checks the
 * version, algorithm names, parameter ranges and each decoded length before returning.
 */
#include "wrapped_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <picojson.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace norvex::tool {
namespace {

constexpr const char* kdfName = "scrypt";
constexpr const char* cipherName = "AES-256-GCM";
constexpr std::size_t wrappingKeyBytes = 32;

std::string toBase64(const std::string& bytes) {
  // Four characters per started group of three bytes, plus one for the NUL the encoder writes: 16
  // salt bytes get 4*6+1 = 25, and the 24 returned characters are kept.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> fromBase64(const std::string& text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // The decoder counts padding as zero bytes; the '=' signs say how many to drop.
  std::size_t padding = 0;
  // Counts at most two '=', the most a four-character group can carry.
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
    ++padding;
  }
  // For a 16-byte salt, 24 characters decode to 18 bytes and the two '=' bring it back to 16. A
  // 12-byte nonce is 16 characters with no '=', so nothing is trimmed.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// The wrapping key, wiped when it goes.
struct WrappingKey {
  std::array<unsigned char, wrappingKeyBytes> bytes{};
  // Wiping in the destructor clears the derived bytes whether the caller returns or throws.
  ~WrappingKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void deriveWrappingKey(std::string_view passphrase, const WrappedKey& wrapped, WrappingKey& out) {
  // Both callers pass parameters straight through, so this range check is what bounds the memory
  // computed below.
  const std::string problem = checkScryptParameters(wrapped.scrypt);
  if (!problem.empty()) {
    throw std::runtime_error(problem);
  }
  const ScryptParameters& s = wrapped.scrypt;
  // The library refuses more than 32 MiB of work area unless told otherwise; allow exactly what
  // these parameters need (the table V and the blocks B) and a little more.
  const std::uint64_t memory = 128ull * s.r * (s.n + 2) + 128ull * s.r * s.p + (1ull << 20);
  // With the defaults n = 2^17, r = 8, p = 1, the bound is 1024 * 131074 + 1024 + 1048576 =
  // 135269376 bytes, about 129 MiB.
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(wrapped.salt.data()),
                     wrapped.salt.size(), s.n, s.r, s.p, memory, out.bytes.data(), out.bytes.size()) != 1) {
    throw std::runtime_error("The scrypt key derivation failed (out of memory?)");
  }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext gcmContext(bool encrypt, const WrappingKey& key, const WrappedKey& wrapped) {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The IV length must be set after the cipher is chosen and before key and nonce are given, hence
  // the two initialisation calls.
  if (!context || wrapped.nonce.size() != nonceBytes ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceBytes), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes.data(),
                        reinterpret_cast<const unsigned char*>(wrapped.nonce.data()), encrypt ? 1 : 0) != 1) {
    throw std::runtime_error("AES-256-GCM could not be set up");
  }
  const std::string aad = wrappedKeyAdditionalData(wrapped);
  int ignored = 0;
  // With a null output buffer, this update feeds the header as additional authenticated data
  // instead of encrypting it.
  if (EVP_CipherUpdate(context.get(), nullptr, &ignored, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) != 1) {
    throw std::runtime_error("AES-256-GCM refused the header");
  }
  return context;
}

std::uint64_t number(const picojson::object& object, const char* name) {
  const auto found = object.find(name);
  // Negative values are refused before the cast, so the unsigned result never wraps.
  if (found == object.end() || !found->second.is<std::int64_t>() || found->second.get<std::int64_t>() < 0) {
    throw std::runtime_error(std::string("the field \"") + name + "\" is missing or not a number");
  }
  return static_cast<std::uint64_t>(found->second.get<std::int64_t>());
}

std::string text(const picojson::object& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->second.is<std::string>()) {
    throw std::runtime_error(std::string("the field \"") + name + "\" is missing or not a text");
  }
  return found->second.get<std::string>();
}

std::string bytes(const picojson::object& object, const char* name, std::size_t expected) {
  const auto decoded = fromBase64(text(object, name));
  // An expected length of 0 accepts any length; the ciphertext uses it and is checked later.
  if (!decoded || (expected != 0 && decoded->size() != expected)) {
    throw std::runtime_error(std::string("the field \"") + name + "\" is not base64 of the right length");
  }
  return *decoded;
}

} // namespace

bool isWrappedKeyText(std::string_view content) {
  const auto first = content.find_first_not_of(" \t\r\n");
  return first != std::string::npos && content[first] == '{';
}

std::string checkScryptParameters(const ScryptParameters& s) {
  // n & (n - 1) is zero only for powers of two. The checks run in order and the first failure is
  // reported.
  if (s.n < (1u << 10) || s.n > (1u << 22) || (s.n & (s.n - 1)) != 0) {
    return "scrypt N must be a power of two from 1024 to 4194304, not " + std::to_string(s.n);
  }
  if (s.r < 1 || s.r > 32) {
    return "scrypt r must be from 1 to 32, not " + std::to_string(s.r);
  }
  if (s.p < 1 || s.p > 16) {
    return "scrypt p must be from 1 to 16, not " + std::to_string(s.p);
  }
  // The 1 GiB bound allows n = 2^22 with r = 2 (128 * 2 * 2^22 = 2^30), but not with r = 3.
  if (128ull * s.r * s.n > (1ull << 30)) {
    return "scrypt N and r ask for more than 1 GiB of memory";
  }
  return "";
}

std::string wrappedKeyAdditionalData(const WrappedKey& w) {
  // Changing the version, a parameter, the salt or the nonce changes this text and so the tag.
  return "norvex-key;version=" + std::to_string(w.version) + ";kdf=" + kdfName + ";n=" + std::to_string(w.scrypt.n) +
         ";r=" + std::to_string(w.scrypt.r) + ";p=" + std::to_string(w.scrypt.p) + ";salt=" + toBase64(w.salt) +
         ";cipher=" + cipherName + ";nonce=" + toBase64(w.nonce);
}

WrappedKey wrapKey(std::string_view key, std::string_view passphrase, const ScryptParameters& parameters,
                   const std::string& salt, const std::string& nonce) {
  WrappedKey wrapped;
  wrapped.scrypt = parameters;
  wrapped.salt = salt;
  wrapped.nonce = nonce;
  WrappingKey wrappingKey;
  deriveWrappingKey(passphrase, wrapped, wrappingKey);
  CipherContext context = gcmContext(true, wrappingKey, wrapped);
  // GCM output is as long as its input, so the ciphertext is sized to the key.
  wrapped.ciphertext.assign(key.size(), '\0');
  int length = 0;
  int final = 0;
  wrapped.tag.assign(tagBytes, '\0');
  // Finalising writes no bytes in GCM, so no buffer is given; the tag can be read only after it.
  if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(wrapped.ciphertext.data()), &length,
                       reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), nullptr, &final) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes), wrapped.tag.data()) != 1) {
    throw std::runtime_error("AES-256-GCM could not seal the key");
  }
  return wrapped;
}

std::optional<daemon::SecretString> unwrapKey(const WrappedKey& wrapped, std::string_view passphrase) {
  WrappingKey wrappingKey;
  deriveWrappingKey(passphrase, wrapped, wrappingKey);
  CipherContext context = gcmContext(false, wrappingKey, wrapped);
  daemon::SecretString key(wrapped.ciphertext.size(), '\0');
  // A copy, because the control call takes a non-const pointer while wrapped is const.
  std::string tag = wrapped.tag;
  int length = 0;
  int final = 0;
  // A tag of the wrong length is a malformed field and throws, unlike a tag that merely does not
  // match.
  if (tag.size() != tagBytes ||
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(key.data()), &length,
                       reinterpret_cast<const unsigned char*>(wrapped.ciphertext.data()),
                       static_cast<int>(wrapped.ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag.data()) != 1) {
    throw std::runtime_error("AES-256-GCM could not open the key");
  }
  // The tag is verified here. A wrong passphrase and an altered sealed field both fail at this
  // point and give nullopt.
  if (EVP_CipherFinal_ex(context.get(), nullptr, &final) != 1) {
    return std::nullopt;
  }
  return key;
}

// The names field appears only when nameNumbers is set; parseWrappedKey treats it as optional.
std::string formatWrappedKey(const WrappedKey& w) {
  // Fields in a fixed order, so the file reads the same every time it is written.
  return "{\"version\":" + std::to_string(w.version) + ",\"kdf\":\"" + kdfName +
         "\",\"n\":" + std::to_string(w.scrypt.n) + ",\"r\":" + std::to_string(w.scrypt.r) +
         ",\"p\":" + std::to_string(w.scrypt.p) + ",\"salt\":\"" + toBase64(w.salt) + "\",\"cipher\":\"" + cipherName +
         "\",\"nonce\":\"" + toBase64(w.nonce) + "\",\"ciphertext\":\"" + toBase64(w.ciphertext) + "\",\"tag\":\"" +
         toBase64(w.tag) + "\"" + (w.nameNumbers.empty() ? "" : ",\"names\":\"" + w.nameNumbers + "\"") + "}\n";
}

WrappedKey parseWrappedKey(const std::string& content) {
  picojson::value value;
  const std::string error = picojson::parse(value, content);
  if (!error.empty() || !value.is<picojson::object>()) {
    throw std::runtime_error("not a JSON object");
  }
  const auto& object = value.get<picojson::object>();
  WrappedKey w;
  // The version is read first, so a newer file is reported as such rather than failing on a later
  // field.
  if (number(object, "version") != 1) {
    throw std::runtime_error("version " + std::to_string(number(object, "version")) +
                             " is not known to this norvex; a newer norvex wrote it");
  }
  if (text(object, "kdf") != kdfName || text(object, "cipher") != cipherName) {
    throw std::runtime_error(std::string("only kdf \"") + kdfName + "\" with cipher \"" + cipherName + "\" is known");
  }
  const std::uint64_t n = number(object, "n");
  const std::uint64_t r = number(object, "r");
  const std::uint64_t p = number(object, "p");
  // r and p are narrowed only after this test, so a large value cannot be truncated into range. n
  // stays 64-bit and is bounded by the range check.
  if (r > UINT32_MAX || p > UINT32_MAX) {
    throw std::runtime_error("scrypt r or p is too large");
  }
  w.scrypt = {n, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(p)};
  const std::string problem = checkScryptParameters(w.scrypt);
  if (!problem.empty()) {
    throw std::runtime_error(problem);
  }
  w.salt = bytes(object, "salt", saltBytes);
  w.nonce = bytes(object, "nonce", nonceBytes);
  w.ciphertext = bytes(object, "ciphertext", 0);
  w.tag = bytes(object, "tag", tagBytes);
  if (object.contains("names")) {
    w.nameNumbers = text(object, "names");
    // A present "names" must be one of the two known values; an absent one leaves nameNumbers
    // empty.
    if (w.nameNumbers != randomNameNumbers && w.nameNumbers != "sequential") {
      throw std::runtime_error("the field \"names\" is neither \"random\" nor \"sequential\"");
    }
  }
  // GCM keeps lengths, so this also fixes the unwrapped key at 16 or 32 bytes.
  if (w.ciphertext.size() != 16 && w.ciphertext.size() != 32) {
    throw std::runtime_error("the sealed key must be 16 or 32 bytes");
  }
  return w;
}

} // namespace norvex::tool
