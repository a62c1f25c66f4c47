// Tells the kernel to forget what it keeps of given names (their attributes and pages), from a
// thread of its own: to drop pages the kernel may wait for a page that a request still to be
// answered holds, so a serving thread must never wait for it. The serving threads only queue.
//
// Ownership: made by DokanMain over its session, ended (the thread joined) before the session
// goes. Thread-safe: `forget` from any thread; one mutex, a leaf lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace norvex::daemon {

class KernelNotices {
public:
  explicit KernelNotices(fuse* session);
  ~KernelNotices();
  KernelNotices(const KernelNotices&) = delete;
  KernelNotices& operator=(const KernelNotices&) = delete;

  // Queues the volume paths `paths`; names the kernel does not hold are passed over.
  void forget(const std::vector<std::u16string>& paths);

private:
  void run();

  fuse* session_;
  std::mutex mutex_; // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::string> queue_; // kernel paths
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace norvex::daemon
