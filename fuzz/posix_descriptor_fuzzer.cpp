// POSIX metadata read from a security descriptor over arbitrary bytes (any user can write the
// extended attribute that holds it). Properties: reading never goes outside the bytes given; what
// is read, written again in this form, reads back the same.
#include "platform/dokan/posix_descriptor.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so ASan sees every read past the end.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const DescribedMetadata described = metadataFromDescriptor(bytes.data(), bytes.size());
  check(described.permissions.value_or(0) <= 07777);

  const PosixMetadata metadata{
      described.uid.value_or(1), described.gid.value_or(2), described.permissions.value_or(0), described.type,
      described.deviceMajor,     described.deviceMinor};
  const std::vector<std::uint8_t> written = descriptorFromMetadata(metadata, false);
  const DescribedMetadata again = metadataFromDescriptor(written.data(), written.size());
  check(again.uid == metadata.uid && again.gid == metadata.gid && again.permissions == metadata.permissions);
  check(again.type == metadata.type);
  if (metadata.type != SpecialType::None) {
    check(again.deviceMajor == metadata.deviceMajor && again.deviceMinor == metadata.deviceMinor);
  }
  return 0;
}
