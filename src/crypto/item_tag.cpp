/*
 * Derives the tag key from the drive key with HKDF-SHA256 and computes tags as HMAC-SHA256 over a
 * byte stream built from the tagged values. The stream starts with a label naming the form, then
 * the folder flag, then each value as presence, 4-byte length and bytes, carrying either one place
 * or the list of places. tagMatches compares a stored tag, or a stored pair, against the expected
 * one. Every OpenSSL object is held by a unique_ptr with a matching deleter, so each exit frees
 * it.
 */
#include "crypto/item_tag.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>
#include <string_view>

namespace norvex::daemon {
namespace {

// Labels of this derivation and of the tagged form; a new form gets a new label.
constexpr std::string_view keyLabel = "norvex item metadata tag key 1";
constexpr std::string_view formLabel = "norvex item metadata 1";
// The form of an item with several names: its list of places in place of its one place.
constexpr std::string_view placesFormLabel = "norvex item metadata places 1";

// One deleter with an overload per OpenSSL type, so each unique_ptr calls the matching free
// function.
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// A value as its presence, its length (4 bytes, little-endian) and its bytes, so that no two
// different sets of values give the same stream.
void putValue(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>* value) {
  // The presence byte separates an absent value from an empty one, since both have length 0. A
  // length of 300 is written as 0x2C, 0x01, 0x00, 0x00.
  out.push_back(value != nullptr ? 1 : 0);
  const std::size_t length = value != nullptr ? value->size() : 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  if (value != nullptr) {
    out.insert(out.end(), value->begin(), value->end());
  }
}

const std::vector<std::uint8_t>* present(const std::optional<std::vector<std::uint8_t>>& value) {
  return value ? &*value : nullptr;
}

} // namespace

SecretBytes deriveItemTagKey(std::span<const unsigned char> driveKey) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!context) {
    throw std::runtime_error("The item tag key could not be derived");
  }
  // A mutable array because the parameter constructor takes char*; the size of 0 lets OpenSSL take
  // the string's own length.
  char digest[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(driveKey.data()),
                                        driveKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(keyLabel.data()), keyLabel.size()),
      OSSL_PARAM_construct_end(),
  };
  // The key is itemTagSize bytes. No salt is passed, only the drive key and the label as info.
  SecretBytes key(itemTagSize);
  if (EVP_KDF_derive(context.get(), key.data(), key.size(), parameters) != 1) {
    throw std::runtime_error("The item tag key could not be derived");
  }
  return key;
}

ItemTag itemTag(std::span<const unsigned char> key, const TaggedValues& values) {
  // The label forms the stream's first bytes, so a single-place stream and a places-form stream
  // never coincide.
  const std::string_view label = values.places ? placesFormLabel : formLabel;
  std::vector<std::uint8_t> stream(label.begin(), label.end());
  stream.push_back(values.isFolder ? 1 : 0);
  putValue(stream, present(values.attributes));
  putValue(stream, present(values.descriptor));
  putValue(stream, present(values.ownId));
  if (values.places) {
    putValue(stream, &*values.places);
  } else {
    putValue(stream, &values.folderId);
    putValue(stream, &values.storedName);
  }
  putValue(stream, present(values.contents));

  std::unique_ptr<EVP_MAC, KdfFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, KdfFree> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  char digest[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  ItemTag tag{};
  std::size_t length = 0;
  // Any failure, or a MAC of unexpected length, throws rather than returning a partial tag.
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1 ||
      EVP_MAC_update(context.get(), stream.data(), stream.size()) != 1 ||
      EVP_MAC_final(context.get(), tag.data(), &length, tag.size()) != 1 || length != tag.size()) {
    throw std::runtime_error("The item tag could not be computed");
  }
  return tag;
}

bool tagMatches(std::span<const std::uint8_t> stored, const ItemTag& expected) {
  if (stored.size() != itemTagSize && stored.size() != 2 * itemTagSize) {
    return false;
  }
  bool matched = false;
  // Every 32-byte chunk is compared and the results are ORed with no early exit, so the time taken
  // does not reveal which half of a pair matched.
  for (std::size_t at = 0; at < stored.size(); at += itemTagSize) {
    matched = (CRYPTO_memcmp(stored.data() + at, expected.data(), itemTagSize) == 0) || matched;
  }
  return matched;
}

} // namespace norvex::daemon
