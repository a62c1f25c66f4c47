#include "platform/dokan/kernel_notices.h"

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/kernel_path.h"

namespace norvex::daemon {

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
  {
    std::lock_guard lock(mutex_);
    for (const std::u16string& path : paths) {
      if (auto kernel = kernelPathFromVolume(path)) {
        queue_.push_back(std::move(*kernel));
      }
    }
  }
  wake_.notify_one();
}

void KernelNotices::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return; // the session is ending: nothing the kernel keeps of it matters any more
    }
    const std::string path = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // ENOENT: the kernel holds no node for the name, so it keeps nothing of it to forget.
    fuse_invalidate_path(session_, path.c_str());
    lock.lock();
  }
}

} // namespace norvex::daemon
