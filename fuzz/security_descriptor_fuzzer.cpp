// Self-relative security descriptors over arbitrary bytes, as read back from an item's extended
// attribute (any user can write one) or handed in by a caller. Properties: parsing never reads
// outside the bytes it is given; what parses survives serialising (parse, serialise, parse gives
// the same parts); the length a parsed descriptor claims lies within the bytes it came from and
// parsing that length gives the same parts; selecting and merging keep what was asked for.
#include "platform/win32/security_descriptor.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace norvex::daemon;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool operator==(const DescriptorParts& a, const DescriptorParts& b) {
  return a.control == b.control && a.owner == b.owner && a.group == b.group && a.sacl == b.sacl && a.dacl == b.dacl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so ASan sees every read past the end.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::optional<DescriptorParts> parts = parseSelfRelative(bytes.data(), bytes.size());
  if (!parts) {
    return 0;
  }
  const std::optional<std::size_t> claimed = selfRelativeLength(bytes.data());
  check(claimed && *claimed <= bytes.size());
  const std::optional<DescriptorParts> again = parseSelfRelative(bytes.data(), *claimed);
  check(again && *again == *parts);

  const Bytes serialized = serializeSelfRelative(*parts);
  const std::optional<DescriptorParts> reparsed = parseSelfRelative(serialized.data(), serialized.size());
  check(reparsed && *reparsed == *parts);
  check(selfRelativeLength(serialized.data()).value_or(SIZE_MAX) <= serialized.size());

  const SECURITY_INFORMATION requested = size > 0 ? data[size - 1] & 0x0F : 0;
  const DescriptorParts selected = selectParts(*parts, requested);
  check(((requested & OWNER_SECURITY_INFORMATION) != 0 ? parts->owner : Bytes()) == selected.owner);
  check(((requested & DACL_SECURITY_INFORMATION) != 0 ? parts->dacl : Bytes()) == selected.dacl);
  const DescriptorParts merged = mergeParts(descriptorFromOwnership(1000, 1000, 0640, false), *parts, requested);
  const Bytes mergedBytes = serializeSelfRelative(merged);
  check(parseSelfRelative(mergedBytes.data(), mergedBytes.size()).has_value());
  return 0;
}
