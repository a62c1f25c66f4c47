#include "names/name_list_scan.h"

#include <algorithm>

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

std::vector<std::size_t> chainedRecordOffsets(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto record = readNameRecord(bytes, offset);
    if (!record) {
      break;
    }
    offsets.push_back(offset);
    offset += nameRecord::recordSize(record->encrypted.size());
  }
  return offsets;
}

std::vector<std::size_t> sampleIndices(std::size_t count, std::size_t wanted) {
  std::vector<std::size_t> indices;
  if (count == 0 || wanted == 0) {
    return indices;
  }
  if (wanted == 1 || count == 1) {
    return {0};
  }
  const std::size_t taken = std::min(count, wanted);
  indices.reserve(taken);
  // Index i of `taken` is at i * (count - 1) / (taken - 1): 0 first and count - 1 last, strictly
  // rising since the step is at least one.
  for (std::size_t i = 0; i < taken; ++i) {
    indices.push_back(i * (count - 1) / (taken - 1));
  }
  return indices;
}

bool keyOpensNameList(std::span<const std::uint8_t> bytes, const std::function<bool(const NameRecordView&)>& genuine) {
  if (bytes.empty()) {
    return true;
  }
  const std::vector<std::size_t> offsets = chainedRecordOffsets(bytes);
  for (const std::size_t index : sampleIndices(offsets.size(), keySampleSize)) {
    if (genuine(*readNameRecord(bytes, offsets[index]))) {
      return true;
    }
  }
  std::size_t chainEnd = 0;
  if (!offsets.empty()) {
    chainEnd = offsets.back() + nameRecord::recordSize(readNameRecord(bytes, offsets.back())->encrypted.size());
  }
  if (chainEnd >= bytes.size()) {
    return false;
  }
  const std::span<const std::uint8_t> window =
      bytes.subspan(chainEnd, std::min(keySearchWindow, bytes.size() - chainEnd));
  return !scanNameList(window, genuine).records.empty();
}

} // namespace norvex::daemon
