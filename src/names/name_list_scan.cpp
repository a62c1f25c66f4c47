#include "names/name_list_scan.h"

namespace norvex::daemon {

NameListScan scanNameList(std::span<const std::uint8_t> bytes,
                          const std::function<bool(const NameRecordView&)>& genuine) {
  NameListScan scan;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (const auto record = readNameRecord(bytes, offset); record && genuine(*record)) {
      scan.records.push_back(*record);
      scan.offsets.push_back(offset);
      offset += nameRecord::recordSize(record->encrypted.size());
      continue;
    }
    const std::size_t damaged = offset;
    for (++offset; offset < bytes.size(); ++offset) {
      const auto candidate = readNameRecord(bytes, offset);
      if (!candidate) {
        // A header that does not fit may still be followed by a shorter one that does, unless
        // not even a header fits any more.
        if (bytes.size() - offset < nameRecord::headerSize) {
          offset = bytes.size();
          break;
        }
        continue;
      }
      if (candidate->encrypted.size() <= longestRecoverableName && genuine(*candidate)) {
        break;
      }
    }
    scan.lost.push_back({damaged, offset});
  }
  return scan;
}

} // namespace norvex::daemon
