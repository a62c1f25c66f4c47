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
  // Room for the few actions an operation registers, so that registering one right after
  // acquiring a resource does not allocate (and cannot fail and leak it).
  CleanupList() { actions_.reserve(4); }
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
  // Up to four actions capturing a pointer or a handle each are registered without allocating.
  void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

private:
  std::vector<std::function<void()>> actions_;
};

} // namespace norvex::daemon
