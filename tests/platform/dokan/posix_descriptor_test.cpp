// POSIX metadata as a security descriptor: every mode and type survives the trip, a descriptor
// in any other form gives only what it really says, and broken bytes are read safely.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dokan/file_stat.h"
#include "platform/dokan/posix_descriptor.h"
#include "platform/win32/types.h"

namespace {

using namespace norvex::daemon;
using Bytes = std::vector<std::uint8_t>;

// Appends the value little-endian, low byte first: 0x01020304 gives 04 03 02 01.
void append32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// SID bytes are the revision, the count of sub-authorities, a 6-byte identifier authority with
// only its last byte set, then each sub-authority as 32 bits little-endian. For example, sid(22,
// {1, 1000}) is 8 + 2 × 4 = 16 bytes.
Bytes sid(std::uint8_t authority, std::initializer_list<std::uint32_t> subs) {
  Bytes out{SID_REVISION, static_cast<std::uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
  for (const auto value : subs) {
    append32(out, value);
  }
  return out;
}

// ACE bytes are the type, the flags, a 16-bit little-endian size, the 32-bit access mask and then
// the SID. The size counts those 8 header and mask bytes plus the SID, so an ACE for everyone is 8
// + 12 = 20 bytes.
Bytes ace(std::uint8_t type, std::uint8_t flags, ACCESS_MASK mask, const Bytes& who) {
  Bytes out{type, flags};
  const std::size_t size = 8 + who.size();
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  append32(out, mask);
  out.insert(out.end(), who.begin(), who.end());
  return out;
}

// ACL bytes are an 8-byte header (revision, a zero byte, the 16-bit size, the ACE count in its low
// byte only, two zero bytes) followed by the ACEs.
Bytes acl(std::initializer_list<Bytes> aces) {
  Bytes out{ACL_REVISION, 0, 0, 0, static_cast<std::uint8_t>(aces.size()), 0, 0, 0};
  for (const auto& entry : aces) {
    out.insert(out.end(), entry.begin(), entry.end());
  }
  // The size is written only after the ACEs are appended, so it covers the header too; acl({}) is
  // 8 bytes with a count of 0.
  out[2] = static_cast<std::uint8_t>(out.size());
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  return out;
}

// A self-relative descriptor; an empty part is absent.
Bytes descriptor(WORD control, const Bytes& owner, const Bytes& group, const Bytes& dacl) {
  // The 20-byte header holds the revision, a zero byte, the control word, then the 32-bit
  // little-endian offsets of the owner (at 4), the group (at 8), the SACL (at 12, never set here)
  // and the DACL (at 16).
  Bytes out(20, 0);
  out[0] = SECURITY_DESCRIPTOR_REVISION;
  // Every descriptor built here is marked self-relative; the not-self-relative case clears the
  // flag afterwards.
  control |= SE_SELF_RELATIVE;
  out[2] = static_cast<std::uint8_t>(control);
  out[3] = static_cast<std::uint8_t>(control >> 8);
  const std::pair<std::size_t, const Bytes*> parts[] = {{4, &owner}, {8, &group}, {16, &dacl}};
  for (const auto& [at, part] : parts) {
    // An absent part keeps offset 0. With SE_DACL_PRESENT and an empty dacl, this gives the
    // null-DACL case.
    if (part->empty()) {
      continue;
    }
    // Offsets count from the start of the descriptor. With a 16-byte owner and a 16-byte group,
    // the owner sits at 20, the group at 36 and the DACL at 52.
    const auto offset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < 4; ++i) {
      out[at + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

DescribedMetadata read(const Bytes& bytes) { return metadataFromDescriptor(bytes.data(), bytes.size()); }

// Authority-22 SIDs have a first sub-authority of 1 for a user and 2 for a group, and the tests
// expect their last sub-authority back as the uid or gid. The authority-5 SIDs must never yield a
// uid or gid.
const Bytes everyone = sid(1, {0});
const Bytes unixUser = sid(22, {1, 1000});
const Bytes unixGroup = sid(22, {2, 100});
const Bytes domainUser = sid(5, {21, 1, 2, 3, 1001});
const Bytes domainGroup = sid(5, {21, 1, 2, 3, 513});

TEST(PosixDescriptorTest, EveryModeOwnerAndTypeSurvivesTheTrip) {
  const struct {
    std::uint32_t uid;
    std::uint32_t gid;
    bool isDirectory;
    SpecialType type;
    std::uint32_t major;
    std::uint32_t minor;
  } owners[] = {
      {0, 0, false, SpecialType::None, 0, 0},         {1000, 100, true, SpecialType::None, 0, 0},
      {65534, 65534, false, SpecialType::Fifo, 0, 0}, {4294967294u, 7, false, SpecialType::Socket, 0, 0},
      {1, 2, false, SpecialType::CharDevice, 1, 3},   {1, 2, false, SpecialType::BlockDevice, 259, 1048575},
  };
  // Covers six owner and type combinations, each with all 4096 modes from 0 to 07777, set-id and
  // sticky bits included. The uid 4294967294 is 2^32 − 2 and the minor 1048575 is 2^20 − 1.
  for (const auto& o : owners) {
    for (std::uint32_t mode = 0; mode <= 07777; ++mode) {
      const PosixMetadata written{o.uid, o.gid, mode, o.type, o.major, o.minor};
      const DescribedMetadata back = read(descriptorFromMetadata(written, o.isDirectory));
      // ASSERT stops at the first wrong mode instead of reporting thousands of failures.
      ASSERT_EQ(back.uid, o.uid);
      ASSERT_EQ(back.gid, o.gid);
      ASSERT_EQ(back.permissions, mode) << std::oct << mode;
      ASSERT_EQ(back.type, o.type);
      ASSERT_EQ(back.deviceMajor, o.major);
      ASSERT_EQ(back.deviceMinor, o.minor);
    }
  }
}

TEST(PosixDescriptorTest, OtherDescriptorsGiveOnlyWhatTheySay) {
  constexpr auto allow = ACCESS_ALLOWED_ACE_TYPE;
  // 0x08 is the inherit-only ACE flag: such a grant applies to children, not to the item itself.
  constexpr std::uint8_t inheritOnly = 0x08;
  const struct {
    const char* what;
    Bytes bytes;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    // An empty field means the descriptor must not be read as giving that value. In the first
    // case, GENERIC_ALL to the owner gives 7, GENERIC_READ to the group gives 4 and FILE_EXECUTE
    // to everyone gives 1, so the mode is 0741, while the domain SIDs give no uid or gid.
    std::optional<std::uint32_t> permissions;
  } cases[] = {
      {"domain owner and group, their own grants", // generic and specific rights both count
       descriptor(SE_DACL_PRESENT, domainUser, domainGroup,
                  acl({ace(allow, 0, GENERIC_ALL, domainUser), ace(allow, 0, GENERIC_READ, domainGroup),
                       ace(allow, 0, FILE_EXECUTE, everyone)})),
       std::nullopt, std::nullopt, 0741},
      {"grants only to strangers",
       descriptor(SE_DACL_PRESENT, domainUser, domainGroup, acl({ace(allow, 0, FILE_ALL_ACCESS, sid(5, {32, 544}))})),
       std::nullopt, std::nullopt, std::nullopt},
      {"denials and inherit-only grants are not the item's",
       descriptor(
           SE_DACL_PRESENT, unixUser, unixGroup,
           acl({ace(ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone),
                ace(allow, inheritOnly, FILE_ALL_ACCESS, unixGroup), ace(allow, 0, FILE_GENERIC_READ, unixUser)})),
       1000, 100, 0400},
      {"defaulted parts were chosen by nobody",
       descriptor(SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED, unixUser, unixGroup,
                  acl({ace(allow, 0, FILE_ALL_ACCESS, unixUser)})),
       std::nullopt, std::nullopt, std::nullopt},
      {"no DACL", descriptor(0, unixUser, unixGroup, {}), 1000, 100, std::nullopt},
      {"a null DACL", descriptor(SE_DACL_PRESENT, unixUser, unixGroup, {}), 1000, 100, std::nullopt},
      {"an empty DACL", descriptor(SE_DACL_PRESENT, unixUser, unixGroup, acl({})), 1000, 100, std::nullopt},
      {"a user SID as group and a group SID as owner", descriptor(0, unixGroup, unixUser, {}), std::nullopt,
       std::nullopt, std::nullopt},
      {"not self-relative",
       [] {
         Bytes bytes =
             descriptor(SE_DACL_PRESENT, unixUser, unixGroup, acl({ace(allow, 0, FILE_ALL_ACCESS, unixUser)}));
         // Clears bit 0x80 of the control's high byte, the SE_SELF_RELATIVE flag the builder set,
         // after which nothing may be read.
         bytes[3] &= 0x7F;
         return bytes;
       }(),
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const DescribedMetadata described = read(c.bytes);
    EXPECT_EQ(described.uid, c.uid) << c.what;
    EXPECT_EQ(described.gid, c.gid) << c.what;
    EXPECT_EQ(described.permissions, c.permissions) << c.what;
    // None of these descriptors carries a special type, so every case reads back
    // SpecialType::None.
    EXPECT_EQ(described.type, SpecialType::None) << c.what;
  }
}

// Whatever is cut off or changed, nothing is read outside the bytes given (the sanitizer builds
// would see it) and nothing is reported that the whole descriptor does not say.
TEST(PosixDescriptorTest, BrokenBytesAreReadSafely) {
  // The reference is a char device with the set-user-id mode 04751. Each prefix of it, from 0
  // bytes up to one byte short of the whole, may report only values the whole descriptor holds.
  const Bytes whole = descriptorFromMetadata({1000, 100, 04751, SpecialType::CharDevice, 4, 64}, false);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const DescribedMetadata described = metadataFromDescriptor(cut.data(), cut.size());
    EXPECT_TRUE(!described.uid || *described.uid == 1000u) << length;
    EXPECT_TRUE(!described.gid || *described.gid == 100u) << length;
    // Permission bits read from a cut descriptor must be a subset of 04751; absent permissions
    // count as 0.
    EXPECT_EQ(described.permissions.value_or(0) & ~04751u, 0u) << length;
  }
  // A fixed-seed linear congruential generator makes every run change the same bytes. Each round
  // overwrites three bytes of a fresh copy with the top byte of the state, at a position taken
  // from its middle bits.
  std::uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    Bytes changed = whole;
    for (int flips = 0; flips < 3; ++flips) {
      state = state * 1103515245u + 12345u;
      changed[(state >> 8) % changed.size()] = static_cast<std::uint8_t>(state >> 24);
    }
    // The result is ignored: a round passes as long as the parse stays within the bytes given.
    metadataFromDescriptor(changed.data(), changed.size());
  }
  // Empty input gives nothing, and so does a null pointer even with a non-zero length.
  EXPECT_FALSE(read({}).permissions);
  EXPECT_FALSE(metadataFromDescriptor(nullptr, 100).uid);
}

TEST(PosixDescriptorTest, TheStatShownPutsTheDescriptorOverTheDefaults) {
  const DescribedMetadata nothing;
  // Fields in order: uid, gid, permissions, type, device major, device minor. `nothing` leaves
  // every field empty.
  const DescribedMetadata chosen{1000, 100, 04750, SpecialType::None, 0, 0};
  const DescribedMetadata fifo{1000, 100, 0640, SpecialType::Fifo, 0, 0};
  const DescribedMetadata device{0, 6, 0660, SpecialType::BlockDevice, 8, 1};
  const struct {
    const char* what;
    DescribedMetadata described;
    DWORD attributes;
    bool isDirectory;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"no descriptor: as before", nothing, FILE_ATTRIBUTE_NORMAL, false, S_IFREG | 0644, 500, 50},
      {"no descriptor, read-only folder", nothing, FILE_ATTRIBUTE_READONLY, true, S_IFDIR | 0555, 500, 50},
      {"descriptor", chosen, FILE_ATTRIBUTE_NORMAL, false, S_IFREG | 04750, 1000, 100},
      {"READONLY is the owner's write bit", DescribedMetadata{{}, {}, 0666, SpecialType::None, 0, 0},
       FILE_ATTRIBUTE_READONLY, false, S_IFREG | 0466, 500, 50},
      {"no descriptor, READONLY clears every write bit", nothing, FILE_ATTRIBUTE_READONLY, false, S_IFREG | 0444, 500,
       50},
      {"no READONLY gives the owner write", DescribedMetadata{{}, {}, 0444, SpecialType::None, 0, 0},
       FILE_ATTRIBUTE_NORMAL, false, S_IFREG | 0644, 500, 50},
      {"symbolic link", chosen, FILE_ATTRIBUTE_REPARSE_POINT, false, S_IFLNK | 0777, 1000, 100},
      {"FIFO", fifo, FILE_ATTRIBUTE_SYSTEM, false, S_IFIFO | 0640, 1000, 100},
      {"a folder stays a folder", fifo, FILE_ATTRIBUTE_DIRECTORY, true, S_IFDIR | 0640, 1000, 100},
      {"block device", device, FILE_ATTRIBUTE_SYSTEM, false, S_IFBLK | 0660, 0, 6},
  };
  for (const auto& c : cases) {
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = c.attributes;
    struct stat st {};
    // The stat first gets the mount's defaults (owner 500:50 here), then the descriptor's values
    // are laid over it. READONLY clears only the owner's write bit when a descriptor gives the
    // mode (0666 becomes 0466) and every write bit without one (0444). Without READONLY the
    // owner's write bit is added (0444 becomes 0644).
    statFromFileInformation(info, FILETIME{}, c.isDirectory, {500, 50}, 4096, &st);
    applyPosixMetadata(c.described, c.attributes, c.isDirectory, &st);
    EXPECT_EQ(st.st_mode, c.mode) << c.what << std::oct << " got 0" << st.st_mode;
    EXPECT_EQ(st.st_uid, c.uid) << c.what;
    EXPECT_EQ(st.st_gid, c.gid) << c.what;
    // Only the block device case has device numbers to compare; makedev(8, 1) is built from
    // `device`'s major and minor.
    if (S_ISBLK(c.mode)) {
      EXPECT_EQ(st.st_rdev, makedev(8, 1)) << c.what;
    }
    // What is shown is what a chmod or chown writes back.
    const PosixMetadata again = metadataOfStat(st);
    EXPECT_EQ(again.permissions, st.st_mode & 07777) << c.what;
    // Links and folders read back as SpecialType::None even where the descriptor said FIFO,
    // matching the folder case that stays a folder.
    EXPECT_EQ(again.type, S_ISLNK(c.mode) || S_ISDIR(c.mode) ? SpecialType::None : c.described.type) << c.what;
  }
}

// The defaults are exactly what such a descriptor would show, and nothing else counts as them.
TEST(PosixDescriptorTest, OnlyTheDefaultsNeedNoDescriptor) {
  // The mount's owner and group, which the defaults show.
  const StatOwner mount{500, 50};
  const struct {
    const char* what;
    PosixMetadata metadata;
    bool isDirectory;
    bool isDefault;
  } cases[] = {
      {"file 0644", {500, 50, 0644, SpecialType::None, 0, 0}, false, true},
      {"folder 0755", {500, 50, 0755, SpecialType::None, 0, 0}, true, true},
      {"file 0755", {500, 50, 0755, SpecialType::None, 0, 0}, false, false},
      {"folder 0644", {500, 50, 0644, SpecialType::None, 0, 0}, true, false},
      {"file 0600", {500, 50, 0600, SpecialType::None, 0, 0}, false, false},
      {"another owner", {501, 50, 0644, SpecialType::None, 0, 0}, false, false},
      {"another group", {500, 51, 0644, SpecialType::None, 0, 0}, false, false},
      {"set-group-id folder", {500, 50, 02755, SpecialType::None, 0, 0}, true, false},
      {"sticky folder", {500, 50, 01755, SpecialType::None, 0, 0}, true, false},
      {"set-user-id file", {500, 50, 04644, SpecialType::None, 0, 0}, false, false},
      {"FIFO 0644", {500, 50, 0644, SpecialType::Fifo, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    // The only defaults are a 0644 file or a 0755 folder owned by 500:50 with no special type;
    // every other case must need a descriptor.
    EXPECT_EQ(showsAsDefault(c.metadata, c.isDirectory, mount), c.isDefault) << c.what;
    if (!c.isDefault) {
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = c.isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    struct stat without {};
    statFromFileInformation(info, FILETIME{}, c.isDirectory, mount, 4096, &without);
    // For a default, laying a descriptor for the same metadata over the plain stat must change
    // nothing, so leaving the descriptor out loses nothing.
    applyPosixMetadata(DescribedMetadata{}, info.dwFileAttributes, c.isDirectory, &without);
    struct stat with = without;
    const Bytes descriptor = descriptorFromMetadata(c.metadata, c.isDirectory);
    applyPosixMetadata(metadataFromDescriptor(descriptor.data(), descriptor.size()), info.dwFileAttributes,
                       c.isDirectory, &with);
    EXPECT_EQ(with.st_mode, without.st_mode) << c.what;
    EXPECT_EQ(with.st_uid, without.st_uid) << c.what;
    EXPECT_EQ(with.st_gid, without.st_gid) << c.what;
  }
}

} // namespace
