/*
 * Reads and writes self-relative security descriptors as little-endian bytes: a 20-byte header
 * whose control word sits at byte 2 and whose four 32-bit offsets, from byte 4, locate the owner,
 * group, SACL and DACL, an offset of 0 meaning the part is absent. parseSelfRelative checks each
 * part against the bytes available and copies it into DescriptorParts; serializeSelfRelative lays
 * the parts back out after the header. selectParts and mergeParts work on DescriptorParts alone,
 * and descriptorFromOwnership builds the SIDs and DACL that stand for a POSIX owner, group and
 * mode.
 */
#include "platform/win32/security_descriptor.h"

#include <algorithm>
#include <array>

namespace norvex::daemon {
namespace {

// Fixed header sizes: a descriptor's revision, control at 2 and four offsets at 4 to 19; a SID's
// revision, sub-authority count and six-byte authority; an ACL's revision, size at 2 and ACE count
// at 4.
constexpr std::size_t headerSize = 20;
constexpr std::size_t sidHeaderSize = 8;
constexpr std::size_t aclHeaderSize = 8;
constexpr std::size_t aceHeaderSize = 8; // type, flags, size, mask

// None of these helpers checks bounds; callers must already know the bytes exist.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put16(Bytes& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Example: a SID whose byte 1 is 2 is 8 + 4 * 2 = 16 bytes long.
std::size_t sidLength(const std::uint8_t* sid) { return sidHeaderSize + 4 * std::size_t(sid[1]); }

// The header is checked to fit before sid[1] is read, so the length it gives is only trusted once
// there are eight bytes.
bool validSid(const std::uint8_t* sid, std::size_t available) {
  return available >= sidHeaderSize && sid[0] == SID_REVISION && sid[1] <= SID_MAX_SUB_AUTHORITIES &&
         sidLength(sid) <= available;
}

// Checks the revision and that the declared size fits, then walks the ACEs by their own size
// fields without looking inside them. Example: size 28 with one 20-byte ACE at 8 ends exactly at
// 28 and passes.
bool validAcl(const std::uint8_t* acl, std::size_t available) {
  if (available < aclHeaderSize) {
    return false;
  }
  std::size_t size = read16(acl + 2);
  if (size < aclHeaderSize || size > available || (acl[0] != 2 && acl[0] != 4)) {
    return false;
  }
  std::size_t at = aclHeaderSize;
  for (std::size_t ace = 0, count = read16(acl + 4); ace < count; ++ace) {
    // Four bytes must fit before the ACE's size at at + 2 is read.
    if (at + 4 > size) {
      return false;
    }
    std::size_t aceSize = read16(acl + at + 2);
    // An ACE under 4 bytes is refused, since one of size 0 would leave at where it is.
    if (aceSize < 4 || at + aceSize > size) {
      return false;
    }
    at += aceSize;
  }
  return true;
}

// Index 0 to 3 is owner, group, SACL, DACL, the order of the targets and sources arrays below.
std::size_t partOffset(const std::uint8_t* data, int index) { return read32(data + 4 + 4 * index); }

// bits is one rwx triple of the mode: 4 read, 2 write, 1 execute. Write also grants DELETE, and on
// a folder FILE_DELETE_CHILD.
ACCESS_MASK maskFromBits(std::uint32_t bits, bool isDirectory) {
  ACCESS_MASK mask = 0;
  if ((bits & 4) != 0) {
    mask |= FILE_GENERIC_READ;
  }
  if ((bits & 2) != 0) {
    mask |= FILE_GENERIC_WRITE | DELETE | (isDirectory ? FILE_DELETE_CHILD : 0);
  }
  if ((bits & 1) != 0) {
    mask |= FILE_GENERIC_EXECUTE;
  }
  return mask;
}

} // namespace

// Unlike parseSelfRelative, no bound is known here, so each length is read at its offset
// unchecked. Example: an owner at 20 with two sub-authorities reaches 36; a DACL at 36 with size
// 28 reaches 64, the result.
std::optional<std::size_t> selfRelativeLength(const std::uint8_t* data) {
  if (data == nullptr || data[0] != SECURITY_DESCRIPTOR_REVISION || (read16(data + 2) & SE_SELF_RELATIVE) == 0) {
    return std::nullopt;
  }
  std::size_t length = headerSize;
  for (int index = 0; index < 4; ++index) {
    std::size_t offset = partOffset(data, index);
    if (offset == 0) {
      continue;
    }
    // An offset inside the header would make the parts overlap it, so the descriptor is refused.
    if (offset < headerSize) {
      return std::nullopt;
    }
    bool isSid = index < 2;
    length = std::max(length, offset + (isSid ? sidLength(data + offset) : std::size_t(read16(data + offset + 2))));
  }
  return length;
}

std::optional<DescriptorParts> parseSelfRelative(const std::uint8_t* data, std::size_t available) {
  if (data == nullptr || available < headerSize || data[0] != SECURITY_DESCRIPTOR_REVISION) {
    return std::nullopt;
  }
  WORD control = read16(data + 2);
  if ((control & SE_SELF_RELATIVE) == 0) {
    return std::nullopt;
  }
  DescriptorParts parts;
  // DescriptorParts keeps control without SE_SELF_RELATIVE; serializeSelfRelative adds it back.
  parts.control = static_cast<WORD>(control & ~SE_SELF_RELATIVE);
  Bytes* targets[4] = {&parts.owner, &parts.group, &parts.sacl, &parts.dacl};
  for (int index = 0; index < 4; ++index) {
    std::size_t offset = partOffset(data, index);
    if (offset == 0) {
      continue;
    }
    // offset below available also guarantees a first byte for validSid or validAcl, which check
    // the rest.
    if (offset < headerSize || offset >= available) {
      return std::nullopt;
    }
    const std::uint8_t* part = data + offset;
    std::size_t room = available - offset;
    bool isSid = index < 2;
    if (isSid ? !validSid(part, room) : !validAcl(part, room)) {
      return std::nullopt;
    }
    // Only the part's own length is copied, not any padding up to the next offset.
    std::size_t length = isSid ? sidLength(part) : read16(part + 2);
    targets[index]->assign(part, part + length);
  }
  return parts;
}

// Each non-empty part is appended at the current end, its offset written first, then zero padding
// to a multiple of four. Example: a 16-byte owner goes at 20, ending at 36; a 16-byte group then
// goes at 36.
Bytes serializeSelfRelative(const DescriptorParts& parts) {
  Bytes out(headerSize, 0);
  out[0] = SECURITY_DESCRIPTOR_REVISION;
  WORD control = static_cast<WORD>(parts.control | SE_SELF_RELATIVE);
  const Bytes* sources[4] = {&parts.owner, &parts.group, &parts.sacl, &parts.dacl};
  for (int index = 0; index < 4; ++index) {
    const Bytes& part = *sources[index];
    if (part.empty()) {
      continue;
    }
    put32(out, 4 + 4 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), part.begin(), part.end());
    out.resize((out.size() + 3) & ~std::size_t(3), 0);
  }
  put16(out, 2, control);
  return out;
}

// Each requested part carries only its own control bits across; all others are cleared. Example:
// OWNER alone keeps SE_OWNER_DEFAULTED if it was set and drops every DACL bit.
DescriptorParts selectParts(const DescriptorParts& parts, SECURITY_INFORMATION requested) {
  DescriptorParts selected;
  WORD kept = 0;
  if ((requested & OWNER_SECURITY_INFORMATION) != 0) {
    selected.owner = parts.owner;
    kept |= SE_OWNER_DEFAULTED;
  }
  if ((requested & GROUP_SECURITY_INFORMATION) != 0) {
    selected.group = parts.group;
    kept |= SE_GROUP_DEFAULTED;
  }
  if ((requested & DACL_SECURITY_INFORMATION) != 0) {
    selected.dacl = parts.dacl;
    kept |= SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED | 0x0100 | 0x0400; // auto-inherit bits
  }
  if ((requested & SACL_SECURITY_INFORMATION) != 0) {
    selected.sacl = parts.sacl;
    kept |= SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED | 0x0200 | 0x0800;
  }
  selected.control = static_cast<WORD>(parts.control & kept);
  return selected;
}

// Parts not requested come from current through the complement, the requested ones from incoming,
// and both sets of control bits are combined; owner and group come from whichever side selected
// them, ACLs by the requested bit.
DescriptorParts mergeParts(const DescriptorParts& current, const DescriptorParts& incoming,
                           SECURITY_INFORMATION requested) {
  constexpr SECURITY_INFORMATION everything =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
  DescriptorParts kept = selectParts(current, everything & ~requested);
  DescriptorParts taken = selectParts(incoming, requested);
  DescriptorParts merged;
  merged.control = static_cast<WORD>(kept.control | taken.control);
  merged.owner = kept.owner.empty() ? taken.owner : kept.owner;
  merged.group = kept.group.empty() ? taken.group : kept.group;
  merged.dacl = (requested & DACL_SECURITY_INFORMATION) != 0 ? taken.dacl : kept.dacl;
  merged.sacl = (requested & SACL_SECURITY_INFORMATION) != 0 ? taken.sacl : kept.sacl;
  return merged;
}

// Example: makeSid(22, {1, 1000}) gives SID_REVISION, count 2, authority bytes 2 to 6 zero and
// byte 7 22, then 1 and 1000 as little-endian words: 16 bytes.
Bytes makeSid(std::uint8_t authority, std::initializer_list<std::uint32_t> subAuthorities) {
  Bytes sid(sidHeaderSize + 4 * subAuthorities.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<std::uint8_t>(subAuthorities.size());
  sid[7] = authority; // the 48-bit authority is big-endian
  std::size_t at = sidHeaderSize;
  for (std::uint32_t value : subAuthorities) {
    put32(sid, at, value);
    at += 4;
  }
  return sid;
}

std::span<const std::uint8_t> sidIn(std::span<const std::uint8_t> bytes) {
  return validSid(bytes.data(), bytes.size()) ? bytes.first(sidLength(bytes.data())) : std::span<const std::uint8_t>{};
}

std::optional<std::vector<std::uint32_t>> sidSubAuthorities(std::span<const std::uint8_t> sid, std::uint8_t authority) {
  // Bytes 2 to 6 must be zero, so only authorities below 256 can match; sid[1] is used as the
  // count only after sidIn found the whole SID.
  if (sidIn(sid).empty() || !std::all_of(sid.begin() + 2, sid.begin() + 7, [](std::uint8_t b) { return b == 0; }) ||
      sid[7] != authority) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> values(sid[1]);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = read32(sid.data() + sidHeaderSize + 4 * i);
  }
  return values;
}

Bytes unixUserSid(std::uint32_t uid) { return makeSid(22, {1, uid}); }
Bytes unixGroupSid(std::uint32_t gid) { return makeSid(22, {2, gid}); }

// Example: mode 0640 gives the owner read, write and ownerAlways, the group read, and no ACE for
// everyone, so the ACL holds two ACEs.
DescriptorParts descriptorFromOwnership(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode, bool isDirectory) {
  DescriptorParts parts;
  parts.owner = unixUserSid(uid);
  parts.group = unixGroupSid(gid);
  // The owner may always read and change the permissions and times (chmod, utimes).
  constexpr ACCESS_MASK ownerAlways =
      READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  const std::array<std::pair<Bytes, ACCESS_MASK>, 3> grants{{
      {parts.owner, maskFromBits(mode >> 6 & 7, isDirectory) | ownerAlways},
      {parts.group, maskFromBits(mode >> 3 & 7, isDirectory)},
      {makeSid(1, {0}), maskFromBits(mode & 7, isDirectory)}, // S-1-1-0, everyone
  }};
  Bytes acl(aclHeaderSize, 0);
  acl[0] = ACL_REVISION;
  std::uint16_t count = 0;
  for (const auto& [sid, mask] : grants) {
    // A triple granting nothing adds no ACE; the owner's mask is never zero because of
    // ownerAlways.
    if (mask == 0) {
      continue;
    }
    std::size_t at = acl.size();
    acl.resize(at + aceHeaderSize + sid.size(), 0);
    acl[at] = ACCESS_ALLOWED_ACE_TYPE;
    // On a folder each ACE is marked for inheritance by the files and folders beneath it.
    acl[at + 1] = isDirectory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    put16(acl, at + 2, static_cast<std::uint16_t>(aceHeaderSize + sid.size()));
    put32(acl, at + 4, mask);
    std::copy(sid.begin(), sid.end(), acl.begin() + static_cast<std::ptrdiff_t>(at + aceHeaderSize));
    ++count;
  }
  // Size and count are written only after the loop, once the skipped triples are known.
  put16(acl, 2, static_cast<std::uint16_t>(acl.size()));
  put16(acl, 4, count);
  parts.dacl = std::move(acl);
  // Only SE_DACL_PRESENT is set here; currentDescriptor adds the defaulted bits when it falls back
  // to this.
  parts.control = SE_DACL_PRESENT;
  return parts;
}

} // namespace norvex::daemon
