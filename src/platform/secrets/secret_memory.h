// Memory for secrets: the key text, the content and name keys and every temporary made from them.
// Each allocation gets pages of its own that are kept out of core dumps and, where the limit
// allows, out of swap; when freed, the bytes are wiped (OPENSSL_cleanse) before the pages go back.
//
// Containers with `SecretAllocator` wipe every buffer they give up, including the old one on
// growth. A string's short-text buffer lives inside the string object and is not covered: texts
// of up to 15 bytes (7 UTF-16 units) never reach the allocator; keys are longer than that.
//
// Threading: allocation and release may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace norvex::daemon {

namespace secret_memory {

// At least `bytes` bytes, zeroed. Throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Wipes the allocation and gives it back. `bytes` is the size it was allocated with.
void release(void* memory, std::size_t bytes) noexcept;

// Called by `release` with the allocation's bytes right after they were wiped and before they are
// given back, so a test can see what a freed secret leaves behind. Null: none (the default).
using ReleaseObserver = void (*)(const unsigned char* memory, std::size_t bytes);
void setReleaseObserver(ReleaseObserver observer);

} // namespace secret_memory

template <class T> struct SecretAllocator {
  using value_type = T;

  SecretAllocator() = default;
  template <class U> SecretAllocator(const SecretAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(secret_memory::allocate(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t count) noexcept { secret_memory::release(memory, count * sizeof(T)); }

  template <class U> bool operator==(const SecretAllocator<U>&) const noexcept { return true; }
};

using SecretBytes = std::vector<unsigned char, SecretAllocator<unsigned char>>;
using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;
using SecretU16String = std::basic_string<char16_t, std::char_traits<char16_t>, SecretAllocator<char16_t>>;

} // namespace norvex::daemon
