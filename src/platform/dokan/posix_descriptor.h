// POSIX ownership, the twelve mode bits and the type of a special file carried as a self-relative
// security descriptor, and read back from one (docs/posix-metadata.md gives the form). Pure; any
// thread. A descriptor read back is outside input: any bytes are taken apart safely, and what
// is not in this form is simply not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace norvex::daemon {

// The special-file types a descriptor can name, with their POSIX file-type codes (S_IFMT >> 12).
enum class SpecialType : std::uint32_t { None = 0, Fifo = 1, CharDevice = 2, BlockDevice = 6, Socket = 12 };

struct PosixMetadata {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t permissions = 0; // rwx for owner, group and others, set-uid, set-gid and sticky
  SpecialType type = SpecialType::None;
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
};

// Owner S-1-22-1-uid, group S-1-22-2-gid, and a DACL granting owner, group and everyone (S-1-1-0)
// what their rwx bits allow (the owner may always read and change the descriptor and the
// attributes), followed by grant-nothing entries for the set-id/sticky bits and the special type.
std::vector<std::uint8_t> descriptorFromMetadata(const PosixMetadata& metadata, bool isDirectory);

// What a descriptor says in that form. A part is missing when the descriptor does not carry it
// or marks it defaulted (not chosen for this item): an owner or group that is no Unix SID, a DACL
// that is absent, null, defaulted or names none of owner, group and everyone.
struct DescribedMetadata {
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  SpecialType type = SpecialType::None;
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
};
DescribedMetadata metadataFromDescriptor(const std::uint8_t* data, std::size_t length);

} // namespace norvex::daemon
