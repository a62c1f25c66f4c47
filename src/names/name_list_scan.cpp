#include "names/name_list_scan.h"

#include <algorithm>

namespace norvex::daemon {

namespace {

// Offset of the first genuine record that starts in [from, to), searching one byte at a time as
// the scan does past damage; `to` when there is none.
std::size_t nextGenuine(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to,
                        const std::function<bool(const NameRecordView&)>& genuine) {
  for (std::size_t offset = from; offset < to; ++offset) {
    const auto candidate = readNameRecord(bytes, offset);
    if (!candidate) {
      // A header that does not fit may still be followed by a shorter one that does, unless not
      // even a header fits any more.
      if (bytes.size() - offset < nameRecord::headerSize) {
        return to;
      }
      continue;
    }
    if (candidate->encrypted.size() <= longestRecoverableName && genuine(*candidate)) {
      return offset;
    }
  }
  return to;
}

} // namespace

NameListScan scanNameList(std::span<const std::uint8_t> bytes,
                          const std::function<bool(const NameRecordView&)>& genuine, std::size_t searchLimit) {
  NameListScan scan;
  std::size_t offset = 0;
  std::size_t searched = 0;
  while (offset < bytes.size()) {
    if (const auto record = readNameRecord(bytes, offset); record && genuine(*record)) {
      scan.records.push_back(*record);
      scan.offsets.push_back(offset);
      offset += nameRecord::recordSize(record->encrypted.size());
      continue;
    }
    const std::size_t damaged = offset;
    const std::size_t budget = searchLimit - std::min(searched, searchLimit);
    const std::size_t until = bytes.size() - damaged - 1 > budget ? damaged + 1 + budget : bytes.size();
    offset = nextGenuine(bytes, damaged + 1, until, genuine);
    searched += offset - damaged - 1;
    if (offset == until) {
      offset = bytes.size(); // the search gave up: the rest is lost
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

bool keyOpensNameList(std::span<const std::uint8_t> bytes, const std::function<bool(const NameRecordView&)>& genuine,
                      const std::function<std::size_t(std::size_t)>& pick) {
  if (bytes.empty()) {
    return true;
  }
  if (bytes.size() <= keyWholeList) {
    return nextGenuine(bytes, 0, bytes.size(), genuine) < bytes.size();
  }
  const std::vector<std::size_t> offsets = chainedRecordOffsets(bytes);
  for (const std::size_t index : sampleIndices(offsets.size(), keySampleSize)) {
    if (genuine(*readNameRecord(bytes, offsets[index]))) {
      return true;
    }
  }
  // A damaged length sends the chain astray from there on: search as the scan would.
  const auto windowHolds = [&](std::size_t from) {
    const std::size_t to = std::min(bytes.size(), from + keySearchWindow);
    return nextGenuine(bytes, from, to, genuine) < to;
  };
  const std::size_t last = bytes.size() - keySearchWindow;
  for (std::size_t i = 0; i < keySpreadWindows; ++i) {
    if (windowHolds(i * last / (keySpreadWindows - 1))) {
      return true;
    }
  }
  for (std::size_t i = 0; i < keyDrawnWindows; ++i) {
    if (windowHolds(pick(last + 1))) {
      return true;
    }
  }
  return false;
}

} // namespace norvex::daemon
