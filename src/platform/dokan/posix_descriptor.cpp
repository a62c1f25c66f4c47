/*
 * Converts POSIX ownership, permission bits and special-file type to and from a self-relative
 * security descriptor. descriptorFromMetadata writes Unix owner and group SIDs and a DACL of allow
 * entries: owner, then group and everyone where their rwx bits grant anything, then zero-mask
 * entries whose SIDs carry the full mode and, for a special non-folder, its type and device
 * numbers. metadataFromDescriptor parses with parseSelfRelative, takes uid and gid from
 * non-defaulted Unix SIDs, and rebuilds permissions from entries applying to the item itself;
 * anything it cannot find stays as DescribedMetadata default-constructs it.
 */
#include "platform/dokan/posix_descriptor.h"

#include <algorithm>
#include <span>

#include "platform/win32/security_descriptor.h"
#include "platform/win32/types.h"

namespace norvex::daemon {
namespace {

constexpr std::size_t headerSize = 20; // revision, padding, control, four offsets
constexpr std::size_t aclHeaderSize = 8;
constexpr std::size_t aceHeaderSize = 8; // type, flags, size, mask
// ACE flag for an entry that only passes on to children; metadataFromDescriptor skips entries
// carrying it.
constexpr std::uint8_t inheritOnlyAce = 0x08;

// Authorities and first sub-authorities of the SIDs this form uses.
constexpr std::uint8_t worldAuthority = 1; // S-1-1-0, everyone
constexpr std::uint8_t ntAuthority = 5;    // S-1-5-88-..., Unix details
constexpr std::uint8_t unixAuthority = 22; // S-1-22-1-uid, S-1-22-2-gid
constexpr std::uint32_t unixDetails = 88;  // S-1-5-88
constexpr std::uint32_t modeDetail = 3;    // S-1-5-88-3-mode
constexpr std::uint32_t typeDetail = 4;    // S-1-5-88-4-type-major-minor

// The owner may always read and change the descriptor, the attributes and the times, as the
// owner of a POSIX item may always chmod and utimes it.
constexpr ACCESS_MASK ownerAlways =
    READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void append16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void append32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// `bits` is one rwx triple (4 read, 2 write, 1 execute); write on a folder also grants
// FILE_DELETE_CHILD, e.g. 6 for a folder gives read, write and delete-child.
ACCESS_MASK maskFromBits(std::uint32_t bits, bool isDirectory) {
  ACCESS_MASK mask = 0;
  if ((bits & 4) != 0) {
    mask |= FILE_GENERIC_READ;
  }
  if ((bits & 2) != 0) {
    mask |= FILE_GENERIC_WRITE | (isDirectory ? FILE_DELETE_CHILD : 0);
  }
  if ((bits & 1) != 0) {
    mask |= FILE_GENERIC_EXECUTE;
  }
  return mask;
}

// Generic rights count as what they stand for, so descriptors written with them read right.
std::uint32_t bitsFromMask(ACCESS_MASK mask) {
  // Any GENERIC_ALL gives all three bits; e.g. FILE_READ_DATA with FILE_EXECUTE gives 5. Other
  // rights, such as those in ownerAlways, give none.
  const bool all = (mask & GENERIC_ALL) != 0;
  std::uint32_t bits = 0;
  if (all || (mask & (FILE_READ_DATA | GENERIC_READ)) != 0) {
    bits |= 4;
  }
  if (all || (mask & (FILE_WRITE_DATA | GENERIC_WRITE)) != 0) {
    bits |= 2;
  }
  if (all || (mask & (FILE_EXECUTE | GENERIC_EXECUTE)) != 0) {
    bits |= 1;
  }
  return bits;
}

// Appends one allow entry; its size field counts header and SID, e.g. 8 plus a 12-byte SID gives
// 20. The caller counts entries and fills in the ACL header afterwards.
void appendAce(Bytes& acl, ACCESS_MASK mask, const Bytes& sid, std::uint8_t flags) {
  acl.push_back(ACCESS_ALLOWED_ACE_TYPE);
  acl.push_back(flags);
  append16(acl, static_cast<std::uint16_t>(aceHeaderSize + sid.size()));
  append32(acl, mask);
  acl.insert(acl.end(), sid.begin(), sid.end());
}

// The sub-authorities of `sid` when its authority is `authority`, its first sub-authority
// `first` and it has `count` of them in all; nullopt otherwise.
std::optional<std::vector<std::uint32_t>> subAuthorities(std::span<const std::uint8_t> sid, std::uint8_t authority,
                                                         std::uint32_t first, std::size_t count) {
  // Callers read the value after `first` at index 1, e.g. {1, 1000} for S-1-22-1-1000 gives uid
  // 1000.
  auto values = sidSubAuthorities(sid, authority);
  if (!values || values->size() != count || values->front() != first) {
    return std::nullopt;
  }
  return values;
}

std::optional<SpecialType> knownType(std::uint32_t code) {
  for (const SpecialType type :
       {SpecialType::Fifo, SpecialType::CharDevice, SpecialType::BlockDevice, SpecialType::Socket}) {
    if (static_cast<std::uint32_t>(type) == code) {
      return type;
    }
  }
  return std::nullopt;
}

// Empty spans never match, so a missing owner or group SID, or an entry SID that did not parse,
// matches nothing.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

std::vector<std::uint8_t> descriptorFromMetadata(const PosixMetadata& metadata, bool isDirectory) {
  const Bytes owner = unixUserSid(metadata.uid);
  const Bytes group = unixGroupSid(metadata.gid);
  // Keeps rwx plus setuid, setgid and sticky; file-type bits are dropped.
  const std::uint32_t mode = metadata.permissions & 07777;
  // Folder entries pass on to new files and subfolders; the detail entries below use flags 0 and
  // stay with the item.
  const std::uint8_t inherit = isDirectory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;

  Bytes acl(aclHeaderSize, 0);
  acl[0] = ACL_REVISION;
  std::uint16_t count = 0;
  // The owner entry is written even when the owner bits are 0, as it carries ownerAlways; e.g.
  // mode 0640 gives owner read/write, group read and no everyone entry.
  appendAce(acl, maskFromBits(mode >> 6, isDirectory) | ownerAlways, owner, inherit);
  ++count;
  if (const ACCESS_MASK mask = maskFromBits(mode >> 3 & 7, isDirectory); mask != 0) {
    appendAce(acl, mask, group, inherit);
    ++count;
  }
  if (const ACCESS_MASK mask = maskFromBits(mode & 7, isDirectory); mask != 0) {
    appendAce(acl, mask, makeSid(worldAuthority, {0}), inherit);
    ++count;
  }
  // Grant nothing; they only carry what the rwx entries cannot say.
  appendAce(acl, 0, makeSid(ntAuthority, {unixDetails, modeDetail, mode}), 0);
  ++count;
  // The type entry, S-1-5-88-4-type-major-minor, is only written for a special non-folder.
  if (metadata.type != SpecialType::None && !isDirectory) {
    appendAce(acl, 0,
              makeSid(ntAuthority, {unixDetails, typeDetail, static_cast<std::uint32_t>(metadata.type),
                                    metadata.deviceMajor, metadata.deviceMinor}),
              0);
    ++count;
  }
  // ACL header: revision at byte 0, total size at 2-3, entry count at 4-5; bytes 1 and 6-7 stay
  // zero.
  acl[2] = static_cast<std::uint8_t>(acl.size());
  acl[3] = static_cast<std::uint8_t>(acl.size() >> 8);
  acl[4] = static_cast<std::uint8_t>(count);
  acl[5] = static_cast<std::uint8_t>(count >> 8);

  // Sized once and filled in place: header, owner, group, DACL.
  Bytes out(headerSize + owner.size() + group.size() + acl.size(), 0);
  out[0] = SECURITY_DESCRIPTOR_REVISION;
  const WORD control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
  out[2] = static_cast<std::uint8_t>(control);
  out[3] = static_cast<std::uint8_t>(control >> 8);
  std::size_t at = headerSize;
  const auto place = [&](std::size_t offsetField, const Bytes& part) {
    put32(out, offsetField, static_cast<std::uint32_t>(at));
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += part.size();
  };
  // Owner, group and DACL offsets go to bytes 4, 8 and 16 in the order the buffer was sized; the
  // SACL offset at 12 stays zero.
  place(4, owner);
  place(8, group);
  place(16, acl);
  return out;
}

DescribedMetadata metadataFromDescriptor(const std::uint8_t* data, std::size_t length) {
  DescribedMetadata described;
  const std::optional<DescriptorParts> parts = parseSelfRelative(data, length);
  if (!parts) {
    return described;
  }
  const WORD control = parts->control;
  const std::span<const std::uint8_t> owner(parts->owner);
  const std::span<const std::uint8_t> group(parts->group);
  // A defaulted owner or group gives no uid or gid even when its SID has the Unix form.
  if (const auto sub = subAuthorities(owner, unixAuthority, 1, 2); sub && (control & SE_OWNER_DEFAULTED) == 0) {
    described.uid = (*sub)[1];
  }
  if (const auto sub = subAuthorities(group, unixAuthority, 2, 2); sub && (control & SE_GROUP_DEFAULTED) == 0) {
    described.gid = (*sub)[1];
  }

  // parseSelfRelative has checked that the DACL's entries lie within it.
  if ((control & SE_DACL_PRESENT) == 0 || (control & SE_DACL_DEFAULTED) != 0 || parts->dacl.size() < aclHeaderSize) {
    return described;
  }
  const std::uint8_t* acl = parts->dacl.data();
  const std::size_t aclSize = parts->dacl.size();
  // The walk stops at the header's entry count or when no full entry header remains, whichever
  // comes first.
  const std::size_t aceCount = read16(acl + 4);
  const Bytes everyone = makeSid(worldAuthority, {0});
  std::uint32_t ownerBits = 0;
  std::uint32_t groupBits = 0;
  std::uint32_t otherBits = 0;
  std::uint32_t specialBits = 0;
  bool named = false;
  std::size_t at = aclHeaderSize;
  for (std::size_t ace = 0; ace < aceCount && at + aceHeaderSize <= aclSize; ++ace) {
    const std::uint8_t type = acl[at];
    const std::uint8_t flags = acl[at + 1];
    const std::size_t aceSize = read16(acl + at + 2);
    // A size too small or running past the ACL ends the walk; bits gathered so far still count.
    if (aceSize < aceHeaderSize || at + aceSize > aclSize) {
      break;
    }
    const ACCESS_MASK mask = read32(acl + at + 4);
    const auto sid = sidIn(std::span<const std::uint8_t>(acl + at + aceHeaderSize, aceSize - aceHeaderSize));
    at += aceSize;
    // Only grants for the item itself; denials and entries only passed on to children are not
    // part of this form.
    if (type != ACCESS_ALLOWED_ACE_TYPE || (flags & inheritOnlyAce) != 0 || sid.empty()) {
      continue;
    }
    // One entry may match several of owner, group and everyone, e.g. when the owner and group SIDs
    // are equal; bits from several entries are ORed.
    if (same(sid, owner)) {
      ownerBits |= bitsFromMask(mask);
      named = true;
    }
    if (same(sid, group)) {
      groupBits |= bitsFromMask(mask);
      named = true;
    }
    if (same(sid, everyone)) {
      otherBits |= bitsFromMask(mask);
      named = true;
    }
    // From the mode entry only the 07000 bits are taken; rwx comes from the grant entries, and
    // this entry does not set `named`.
    if (const auto sub = subAuthorities(sid, ntAuthority, unixDetails, 3); sub && (*sub)[1] == modeDetail) {
      specialBits = (*sub)[2] & 07000;
    }
    if (const auto sub = subAuthorities(sid, ntAuthority, unixDetails, 5); sub && (*sub)[1] == typeDetail) {
      if (const auto known = knownType((*sub)[2])) {
        described.type = *known;
        described.deviceMajor = (*sub)[3];
        described.deviceMinor = (*sub)[4];
      }
    }
  }
  // Without an owner, group or everyone entry the permissions stay unset; e.g. owner
  // FILE_GENERIC_READ|FILE_GENERIC_WRITE and group FILE_GENERIC_READ give 0640.
  if (named) {
    described.permissions = ownerBits << 6 | groupBits << 3 | otherBits | specialBits;
  }
  return described;
}

} // namespace norvex::daemon
