/*
 * Computes SHA-256 of a byte span with a digest and context held per thread, reused on every call
 * and reinitialised each time by EVP_DigestInit_ex2.
 */
#include "names/name_digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace norvex::daemon {
namespace {

struct DigestFree {
  void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct ThreadDigest {
  std::unique_ptr<EVP_MD, DigestFree> digest{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

} // namespace

NameChecksum nameDigest(std::span<const std::uint8_t> bytes) {
  thread_local ThreadDigest state;
  NameChecksum checksum;
  unsigned int length = 0;
  // A failed fetch or allocation leaves a null pointer for the thread's lifetime, so every later
  // call on that thread throws as well.
  if (!state.digest || !state.context || EVP_DigestInit_ex2(state.context.get(), state.digest.get(), nullptr) != 1 ||
      EVP_DigestUpdate(state.context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(state.context.get(), checksum.data(), &length) != 1 || length != checksum.size()) {
    throw std::runtime_error("SHA-256 of a name failed");
  }
  return checksum;
}

} // namespace norvex::daemon
