#include "platform/dokan/kernel_notices.h"

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/kernel_path.h"

#include <chrono>

namespace norvex::daemon {
namespace {

constexpr std::chrono::milliseconds longestWait{100};

} // namespace

KernelNotices::KernelNotices(fuse* session) : session_(session), thread_([this] { run(); }) {}

KernelNotices::~KernelNotices() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void KernelNotices::forget(const std::vector<std::u16string>& paths) {
  if (paths.empty()) {
    return;
  }
  std::unique_lock lock(mutex_);
  for (const std::u16string& path : paths) {
    if (auto kernel = kernelPathFromVolume(path)) {
      queue_.push_back(std::move(*kernel));
    }
  }
  wake_.notify_all();
  // The change is answered once the kernel has forgotten, so a look through another name right
  // after it sees the change; but never waited for long, for the kernel may be waiting for the
  // answer of a request this very thread is yet to serve.
  wake_.wait_for(lock, longestWait, [this] { return queue_.empty() || stopping_; });
}

void KernelNotices::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return; // the session is ending: nothing the kernel keeps of it matters any more
    }
    const std::string path = queue_.front();
    lock.unlock();
    // ENOENT: the kernel holds no node for the name, so it keeps nothing of it to forget.
    fuse_invalidate_path(session_, path.c_str());
    lock.lock();
    queue_.pop_front(); // only once done: an empty queue tells the waiting request so
    wake_.notify_all();
  }
}

} // namespace norvex::daemon
