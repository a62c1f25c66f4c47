// The data path allocates nothing: once a file is open, transfers (continuing, restarting at a
// random offset, changing direction) make no heap allocation, neither ours nor OpenSSL's.
#include "crypto/encrypted_file.h"

#include "memory_file.h"

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

void* countedMalloc(std::size_t size, const char*, int) {
  ++allocations;
  return std::malloc(size);
}
void* countedRealloc(void* p, std::size_t size, const char*, int) {
  ++allocations;
  return std::realloc(p, size);
}
void countedFree(void* p, const char*, int) { std::free(p); }

// OpenSSL accepts new memory functions only before its first allocation: install them while
// the program starts.
const bool installed = CRYPTO_set_mem_functions(&countedMalloc, &countedRealloc, &countedFree) == 1;

} // namespace

// A counting replacement of the global allocation functions, a pair over malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace norvex::daemon {
namespace {

TEST(DataPath, TransfersAllocateNothing) {
  ASSERT_TRUE(installed);
  AesEncryptorFactory factory(std::vector<unsigned char>(32, 9), EncryptionMethod::AES_CTR_256);
  test::MemoryFileState state;
  state.bytes.assign(8 + 600'000, 0);
  state.reads.reserve(1'000);
  state.writes.reserve(1'000);
  EncryptedFile file(factory, std::make_unique<test::MemoryFile>(state));
  std::vector<unsigned char> buffer(300'000, 1);
  file.write(buffer.data(), 1'000, 3); // first use binds the cipher

  const long before = allocations.load();
  file.write(buffer.data(), 200'000, 0);      // fresh start, then continuation chunks
  file.write(buffer.data(), 50'000, 200'000); // continues the running stream
  file.read(buffer.data(), 100'000, 12'345);  // other direction, unaligned start
  file.read(buffer.data(), 100'000, 112'345); // continues
  file.write(buffer.data(), 70'000, 400'017); // random access again
  file.read(buffer.data(), 300'000, 350'000); // runs into the end of the file
  EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
} // namespace norvex::daemon
