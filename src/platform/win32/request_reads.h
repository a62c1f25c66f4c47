// What one request reads of the storage, read once. The Win32 calls that serve one kernel request
// each look at the item again (the open, its file information, its descriptor, the check of its
// tag: a stat read the same status four times and the same extended attributes three), and within
// that request nothing changes the storage but the request itself.
//
// While a `RequestReads` scope is open on a thread, that thread's statx and extended-attribute
// reads through `systemCalls()` are answered from what it read before in the scope, and the
// extended attributes of a path are listed once (listxattr), so that reading one it does not have
// costs no system call. Every call through `systemCalls()` that may change any storage item, on
// any thread (writes, truncation, renames, removals, new items, modes, times, extended attributes,
// closes; reads and listings too, which may move an access time), forgets all of it; only when
// this thread's own change touched one item it knows by its identity (device and inode: its
// contents, mode or extended attributes) does it forget just that item, under every name and
// descriptor, and keep the rest. An open that hands out descriptor N forgets what this thread read
// through N. Nothing outlives the outermost scope, so a change made behind the layer's back is
// seen by the next request, as before.
//
// Threading: one memo per thread; the count of changes is shared. Scopes nest.
#pragma once

#include "platform/win32/system_calls.h"

#include <cstdint>

namespace norvex::daemon {

class RequestReads {
public:
  RequestReads();
  ~RequestReads();
  RequestReads(const RequestReads&) = delete;
  RequestReads& operator=(const RequestReads&) = delete;
};

// The calls of `target()` (the installed implementation) with the memo above in front; what
// `systemCalls()` returns.
SystemCalls& memoizedSystemCalls();

// How many possible changes the storage has seen through `systemCalls()`; only ever grows.
std::uint64_t storageChangeCount();
// Counts one (installSystemCalls does, so nothing read from one implementation answers for another).
void noteStorageChange();

} // namespace norvex::daemon
