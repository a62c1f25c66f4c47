// The IV each open storage file holds now, shared by all file objects open on it. An open that
// empties a file writes a new IV header (a truncating open, a file replaced by CREATE_ALWAYS);
// file objects opened on the same file before it still hold the old IV and would read garbage
// and write bytes that no later open can decrypt. Through this table they notice the new IV
// before their next transform.
//
// The table also remembers the storage files whose new IV header was written but not yet flushed
// (see EncryptedFile): that outlives the file objects, since a later open may extend the file.
//
// Threading: no lock; used from the one thread that serves the volume. Ownership: entries are
// shared by their file objects and leave the table with the last of them; the table must
// outlive every file object attached to it.
#pragma once

#include "crypto/aes_encryptor.h"
#include "crypto/backing_file.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace norvex::daemon {

class SharedIvTable {
public:
  struct Entry {
    AESEncryptor::Bytes iv;
    // Grows whenever `iv` is set; 0: no file object has set it yet.
    std::uint64_t generation = 0;
  };

  // The entry of the storage file `id`, shared with the other file objects open on it.
  std::shared_ptr<Entry> attach(const FileIdentity& id);
  // Files with at least one attached file object.
  std::size_t openFiles() const;
  // Entries held, expired ones included: at most about twice the open files, at least 64.
  std::size_t slots() const { return entries_.size(); }

  // Notes that the header of `id` was written and not flushed. False when the table already holds
  // `pendingLimit` such files: the caller flushes the header at once instead.
  bool holdPendingHeader(const FileIdentity& id);
  bool headerPending(const FileIdentity& id) const { return pendingHeaders_.contains(id); }
  // The header of `id` has been flushed (or the file's whole contents have).
  void headerDurable(const FileIdentity& id) { pendingHeaders_.erase(id); }
  std::size_t pendingHeaders() const { return pendingHeaders_.size(); }

  static constexpr std::size_t pendingLimit = 32'768;

private:
  std::unordered_map<FileIdentity, std::weak_ptr<Entry>, FileIdentityHash> entries_;
  // Expired entries are swept when the table has grown to this many; keeps it proportional to
  // the open files rather than to every file ever opened.
  std::size_t sweepAt_ = 64;
  // A file deleted while listed here stays until its inode number comes back, which then costs
  // one needless flush; the limit bounds the memory.
  std::unordered_set<FileIdentity, FileIdentityHash> pendingHeaders_;
};

} // namespace norvex::daemon
