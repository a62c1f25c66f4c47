// `norvex check`: what a storage folder holds, seen through the daemon's own name store, and with
// --repair the conflicts a file-sync service left that can be settled without a person: conflict
// copies of `.iv_list` merged, and conflict copies of items (or the second number of a name) made
// ordinary items under the names the drive shows them by. Read-only without --repair. Refused
// while a daemon holds the storage folder (its lock). Main thread of norvex; no shared state.
#pragma once

#include "passphrase.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace norvex::tool {

struct CheckOptions {
  std::string storage; // empty: the default place
  std::string keyFile; // empty: the default place
  PassphraseSource passphrase;
  bool repair = false;
};

// What the walk of the storage folder found, item by item.
struct StorageSurvey {
  std::size_t names = 0;                      // numbers with a record
  std::size_t records = 0;                    // genuine records of `.iv_list`
  std::size_t damagedRecords = 0;             // stretches of `.iv_list` and its copies that fail their checksum
  std::size_t listCopies = 0;                 // conflict copies of `.iv_list`
  std::size_t copyRecordsMerged = 0;          // their records `.iv_list` lacks
  std::size_t items = 0;                      // stored files and folders (the store's own files left out)
  std::size_t conflictCopies = 0;             // items a sync service saved beside another as a conflict copy
  std::size_t unusedNumbers = 0;              // numbers with a record that no item carries
  std::size_t unrecordedItems = 0;            // items whose number has no record
  std::size_t severalNumbers = 0;             // names two devices numbered apart
  std::vector<std::uint32_t> numberConflicts; // numbers two records name differently
  std::size_t foreignItems = 0;               // items not named by a number
  std::size_t unshownItems = 0;               // items the drive shows under no name
  // Items that --repair can make ordinary: storage folder, stored name, shown path and name.
  struct Renamable {
    std::u16string folder;
    std::u16string stored;
    std::string shownPath;
    std::string shownName;
  };
  std::vector<Renamable> renamable;
};

// The report's lines, one fact a line, in a fixed order.
void printSurvey(const StorageSurvey& survey, std::ostream& out);

// Returns the exit code of `norvex`; throws std::runtime_error with a message for the user.
int runCheck(const CheckOptions& options, std::ostream& out);

} // namespace norvex::tool
