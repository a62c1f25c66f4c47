// An item held by its name alone: an O_PATH descriptor and the status read from that very
// descriptor. Whatever is put at the name later, the hold stays on the item it found, so a check
// made on `status()` is a check of the item that `reopen` opens. Owns the descriptor; move-only;
// used by one thread at a time.
#pragma once

#include "platform/win32/item_status.h"

namespace norvex::daemon {

class HeldItem {
public:
  // `keepAccessTime`: reopens do not move the item's access time (O_NOATIME where the system
  // allows it; an item of another owner is opened as usual).
  HeldItem(int fd, const ItemStatus& status, bool keepAccessTime = false)
      : fd_(fd), status_(status), keepAccessTime_(keepAccessTime) {}
  HeldItem(HeldItem&& other) noexcept;
  HeldItem& operator=(HeldItem&&) = delete;
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;
  ~HeldItem();

  int fd() const { return fd_; }
  const ItemStatus& status() const { return status_; }
  // Opens the held item itself with `flags` (O_CREAT and O_EXCL have no meaning here and are
  // dropped), through its descriptor link. -1 with the errno in `error`.
  int reopen(int flags, int& error) const;
  // As `reopen`, for writing a file its owner may not write (the read-only state): when the system
  // refuses, the owner's write bit is given for the open alone and taken back, so whoever decided
  // above (the kernel's permission check of the shown modes) is not overruled by stored state.
  int reopenPastReadOnly(int flags, int& error) const;
  // Hands the O_PATH descriptor over, for a handle that needs nothing more; the hold then
  // closes nothing.
  int release();

private:
  int fd_;
  ItemStatus status_;
  bool keepAccessTime_;
};

} // namespace norvex::daemon
