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
                          const std::function<bool(const NameRecordView&)>& genuine);

// Where records start when read one after another from the front without judging them, up to the
// first place where no whole record fits. Cheap: no record is decrypted.
std::vector<std::size_t> chainedRecordOffsets(std::span<const std::uint8_t> bytes);

// Which of `count` records a key check looks at: the first, the last and up to `wanted` - 2
// spread evenly between them; ascending, no repeats, every index below `count`.
std::vector<std::size_t> sampleIndices(std::size_t count, std::size_t wanted);

// Whether the key that `genuine` judges with opens the list: true for an empty list, else whether
// a sample of the chained records (sampleIndices) holds a genuine one. When none does and the
// chain stops short of the end, the first `searchWindow` bytes after the stop are searched as the
// scan would, so damage at the front alone does not lock out the right key.
inline constexpr std::size_t keySampleSize = 16;
inline constexpr std::size_t keySearchWindow = 64 * 1024;
bool keyOpensNameList(std::span<const std::uint8_t> bytes, const std::function<bool(const NameRecordView&)>& genuine);

} // namespace norvex::daemon
