// The release actions of one operation's temporary resources (a reopened handle, a temporary file
// object, a buffer). Owned by the operation, on its stack: the actions run from the last
// registered to the first when the operation returns or throws. Not shared between threads.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace norvex::daemon {

class CleanupList {
public:
  CleanupList() = default;
  CleanupList(const CleanupList&) = delete;
  CleanupList& operator=(const CleanupList&) = delete;
  ~CleanupList() {
    while (!actions_.empty()) {
      auto action = std::move(actions_.back());
      actions_.pop_back();
      action();
    }
  }

  // A release action must not throw: it runs while an exception may be leaving the operation.
  void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

private:
  std::vector<std::function<void()>> actions_;
};

} // namespace norvex::daemon
