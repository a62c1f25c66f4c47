#include "platform/secrets/secret_memory.h"

#include <openssl/crypto.h>

#include <atomic>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace norvex::daemon::secret_memory {
namespace {

std::atomic<ReleaseObserver> observer{nullptr};

std::size_t pageRounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

} // namespace

void* allocate(std::size_t bytes) {
  const std::size_t length = pageRounded(bytes == 0 ? 1 : bytes);
  // Pages of their own: the advice and the lock below apply to whole pages, and nothing else
  // shares them. Fresh anonymous pages are zero.
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  // The process is marked non-dumpable, so normally no core is written at all; these pages stay
  // out even where the system dumps such processes anyway (fs.suid_dumpable = 2). Both are
  // best effort: a secret in a page that could not be locked is still wiped when freed.
  ::madvise(memory, length, MADV_DONTDUMP);
  ::mlock(memory, length);
  return memory;
}

void release(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) {
    return;
  }
  const std::size_t length = pageRounded(bytes == 0 ? 1 : bytes);
  OPENSSL_cleanse(memory, length);
  if (const ReleaseObserver watch = observer.load()) {
    watch(static_cast<const unsigned char*>(memory), length);
  }
  ::munlock(memory, length);
  ::munmap(memory, length);
}

void setReleaseObserver(ReleaseObserver watch) { observer.store(watch); }

} // namespace norvex::daemon::secret_memory
