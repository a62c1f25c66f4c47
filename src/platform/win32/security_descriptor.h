// Self-relative security descriptors as bytes: checking, taking apart, putting together, and
// the descriptor that stands for POSIX ownership and mode bits. Pure functions.
#pragma once

#include "platform/win32/types.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace norvex::daemon {

using Bytes = std::vector<std::uint8_t>;

// The parts of a descriptor. An empty owner/group is absent; an ACL is present when its
// SE_*_PRESENT bit is in `control`, and an empty present ACL is a null ACL.
struct DescriptorParts {
  WORD control = 0; // without SE_SELF_RELATIVE
  Bytes owner;
  Bytes group;
  Bytes sacl;
  Bytes dacl;
};

// The length a descriptor claims for itself (header plus its farthest part), or nullopt when
// it is not a self-relative descriptor of revision 1.
std::optional<std::size_t> selfRelativeLength(const std::uint8_t* data);

// Takes apart a descriptor of at most `available` bytes; nullopt when anything points outside
// it or is malformed.
std::optional<DescriptorParts> parseSelfRelative(const std::uint8_t* data, std::size_t available);

Bytes serializeSelfRelative(const DescriptorParts& parts);

// Only the parts named in `requested` (owner, group, DACL, SACL).
DescriptorParts selectParts(const DescriptorParts& parts, SECURITY_INFORMATION requested);

// `current` with the parts named in `requested` taken from `incoming`.
DescriptorParts mergeParts(const DescriptorParts& current, const DescriptorParts& incoming,
                           SECURITY_INFORMATION requested);

// The SID S-`authority`-`subAuthorities`... (a 48-bit authority below 256).
Bytes makeSid(std::uint8_t authority, std::initializer_list<std::uint32_t> subAuthorities);

// The SID at the start of `bytes`: its own length when it is one of revision 1 that fits in
// `bytes`, else an empty span. For SIDs read from outside, e.g. inside an ACE.
std::span<const std::uint8_t> sidIn(std::span<const std::uint8_t> bytes);

// The sub-authorities of `sid` when it is a SID (sidIn) whose authority is `authority`; nullopt
// otherwise.
std::optional<std::vector<std::uint32_t>> sidSubAuthorities(std::span<const std::uint8_t> sid, std::uint8_t authority);

// S-1-22-1-uid and S-1-22-2-gid: the SIDs that stand for a POSIX user and group.
Bytes unixUserSid(std::uint32_t uid);
Bytes unixGroupSid(std::uint32_t gid);

// Owner, group and a DACL granting owner, group and everyone what their mode bits allow.
DescriptorParts descriptorFromOwnership(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode, bool isDirectory);

} // namespace norvex::daemon
