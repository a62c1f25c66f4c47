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

} // namespace norvex::daemon
