// Reading a whole `.iv_list` as a sequence of genuine records, recovering what follows damage.
// A record is genuine when `genuine` says so (its decrypted name hashes to its stored checksum).
// After a record that is cut, oversized or not genuine, the scan moves forward one byte at a time
// to the next offset where a genuine record starts, so one damaged byte costs at most the record
// it falls in. Pure apart from the calls to `genuine`.
#pragma once

#include "names/name_record.h"

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace norvex::daemon {

// While searching past damage, candidates whose name is longer than this are not checked: it
// bounds the work per offset (the longest name a path component can have here is well below it),
// so the scan stays linear in the file's size.
inline constexpr std::size_t longestRecoverableName = 4096;
// The offsets one scan searches past damage, at most: each costs a decryption, so a list with a
// long planted tail costs a bounded time at every load. Past it the rest of the list counts as
// lost (and is kept aside with the damaged part).
inline constexpr std::size_t damagedSearchLimit = 256 * 1024;

struct NameListScan {
  struct Range {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<NameRecordView> records; // in file order; views into the scanned bytes
  std::vector<std::size_t> offsets;    // where each record starts
  std::vector<Range> lost;             // byte ranges that held no genuine record, in file order
};

NameListScan scanNameList(std::span<const std::uint8_t> bytes,
                          const std::function<bool(const NameRecordView&)>& genuine,
                          std::size_t searchLimit = damagedSearchLimit);

// Where records start when read one after another from the front without judging them, up to the
// first place where no whole record fits. Cheap: no record is decrypted.
std::vector<std::size_t> chainedRecordOffsets(std::span<const std::uint8_t> bytes);

// Which of `count` records a key check looks at: the first, the last and up to `wanted` - 2
// spread evenly between them; ascending, no repeats, every index below `count`.
std::vector<std::size_t> sampleIndices(std::size_t count, std::size_t wanted);

// Whether the key that `genuine` judges with opens the list: true for an empty list, else whether
// any of many records opens under it. No other key makes a record genuine (its name would have to
// hash to the stored checksum), so one genuine record is proof enough, and the right key is
// refused only when every record looked at is damaged. A small list is searched whole, as the scan
// would; a larger one by a sample of the chained records (sampleIndices), then by searching, as
// the scan would, windows at evenly spread places and at places `pick` draws (pick(n): a number
// below n, a fresh random one at each load), so no set of damaged bytes chosen in advance spoils
// them all short of the whole list. The work is bounded whatever the list holds.
inline constexpr std::size_t keySampleSize = 64;
inline constexpr std::size_t keyWholeList = 64 * 1024;
inline constexpr std::size_t keySearchWindow = 4 * 1024;
inline constexpr std::size_t keySpreadWindows = 8;
inline constexpr std::size_t keyDrawnWindows = 8;
bool keyOpensNameList(std::span<const std::uint8_t> bytes, const std::function<bool(const NameRecordView&)>& genuine,
                      const std::function<std::size_t(std::size_t)>& pick);

} // namespace norvex::daemon
