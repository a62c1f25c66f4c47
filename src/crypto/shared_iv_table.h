// The IV each open storage file holds now, shared by all file objects open on it. An open that
// empties a file writes a new IV header (a truncating open, a file replaced by CREATE_ALWAYS);
// file objects opened on the same file before it still hold the old IV and would read garbage
// and write bytes that no later open can decrypt. Through this table they notice the new IV
// before their next transform.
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

private:
  std::unordered_map<FileIdentity, std::weak_ptr<Entry>, FileIdentityHash> entries_;
  // Expired entries are swept when the table has grown to this many; keeps it proportional to
  // the open files rather than to every file ever opened.
  std::size_t sweepAt_ = 64;
};

} // namespace norvex::daemon
