/*
 * Checks the layer's security descriptors: building one from a Unix owner, group and mode,
 * serializing and parsing the self-relative form, taking SIDs from raw bytes, and
 * GetUserObjectSecurity and SetUserObjectSecurity on files and folders. getSecurity makes the
 * usual two calls, a size query that must fail with ERROR_INSUFFICIENT_BUFFER and then a read into
 * a buffer of exactly that size, and checks that both calls and the descriptor's own length agree.
 * A descriptor set through a handle is expected to stay with the item when its folder moves. The
 * tests that set descriptors are skipped when the folder keeps no user extended attributes.
 */
#include "platform/win32/security_descriptor.h"
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace norvex::daemon;
using norvex::daemon::fixtures::Win32Folder;

namespace {

// The three parts most reads in this file ask for.
constexpr SECURITY_INFORMATION ownerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::vector<std::uint8_t> getSecurity(HANDLE handle, SECURITY_INFORMATION requested) {
  DWORD needed = 0;
  // A null buffer of size 0 asks only for the size needed.
  EXPECT_FALSE(GetUserObjectSecurity(handle, &requested, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint8_t> buffer(needed);
  DWORD again = 0;
  EXPECT_TRUE(GetUserObjectSecurity(handle, &requested, buffer.data(), needed, &again));
  EXPECT_EQ(again, needed);
  EXPECT_EQ(GetSecurityDescriptorLength(buffer.data()), needed);
  return buffer;
}

// Opens with READ_CONTROL, every sharing mode and backup semantics, so that folders open too.
HANDLE openForSecurity(const std::u16string& path) {
  return CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TEST(SecurityDescriptor, BuiltFromOwnershipAndMode) {
  DescriptorParts parts = descriptorFromOwnership(1000, 100, 0750, false);
  EXPECT_EQ(parts.owner, unixUserSid(1000));
  EXPECT_EQ(parts.group, unixGroupSid(100));
  Bytes bytes = serializeSelfRelative(parts);
  // The serialized parts parse back with the same DACL, and SE_DACL_PRESENT is the only control
  // bit.
  auto parsed = parseSelfRelative(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dacl, parts.dacl);
  EXPECT_EQ(parsed->control, SE_DACL_PRESENT);
  // Owner rwx, group r-x, others nothing: two ACEs.
  EXPECT_EQ(parts.dacl[4], 2);
  // S-1-22-1-1000: revision 1, two sub-authorities, authority 22.
  EXPECT_EQ(unixUserSid(1000), (Bytes{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0}));
}

TEST(SecurityDescriptor, MalformedDescriptorsAreRejected) {
  // Each copy below alters a valid descriptor in one way, and each must be refused.
  Bytes good = serializeSelfRelative(descriptorFromOwnership(1, 2, 0644, false));
  EXPECT_TRUE(parseSelfRelative(good.data(), good.size()));
  // One byte short of the whole descriptor.
  EXPECT_FALSE(parseSelfRelative(good.data(), good.size() - 1)); // cut short
  Bytes badOffset = good;
  badOffset[4] = 0xF0; // owner beyond the end
  EXPECT_FALSE(parseSelfRelative(badOffset.data(), badOffset.size()));
  Bytes absolute = good;
  absolute[3] &= 0x7F; // not self-relative
  EXPECT_FALSE(parseSelfRelative(absolute.data(), absolute.size()));
  // GetSecurityDescriptorLength also reports 0 for this descriptor.
  EXPECT_EQ(GetSecurityDescriptorLength(absolute.data()), 0u);
  Bytes tooManyAces = good;
  // Reads the DACL's offset from bytes 16 and 17, low byte first, to reach its header.
  std::size_t dacl = tooManyAces[16] | tooManyAces[17] << 8;
  tooManyAces[dacl + 4] = 9; // AceCount beyond AclSize
  EXPECT_FALSE(parseSelfRelative(tooManyAces.data(), tooManyAces.size()));
}

TEST(SecurityDescriptor, SidsReadFromOutsideAreTakenOnlyWhole) {
  const Bytes user = unixUserSid(1000); // S-1-22-1-1000
  Bytes trailing = user;
  trailing.push_back(0xAA);
  Bytes tooMany = user;
  tooMany[1] = SID_MAX_SUB_AUTHORITIES + 1;
  Bytes revision2 = user;
  revision2[0] = 2;
  Bytes bigAuthority = user;
  bigAuthority[2] = 1; // an authority of 2^40 + 22 is not 22
  // length is the size of the SID that sidIn finds at the front, so bytes after a whole SID are
  // ignored. subAuthorities is what sidSubAuthorities returns for authority 22, so "another
  // authority" still yields a whole SID but none for 22.
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t length; // of the SID found, 0 for none
    std::optional<std::vector<std::uint32_t>> subAuthorities;
  } cases[] = {
      {"whole", user, user.size(), std::vector<std::uint32_t>{1, 1000}},
      {"with bytes after it", trailing, user.size(), std::vector<std::uint32_t>{1, 1000}},
      {"cut short", Bytes(user.begin(), user.end() - 1), 0, std::nullopt},
      {"header only", Bytes(user.begin(), user.begin() + 7), 0, std::nullopt},
      {"too many sub-authorities", tooMany, 0, std::nullopt},
      {"another revision", revision2, 0, std::nullopt},
      {"another authority", bigAuthority, user.size(), std::nullopt},
      {"nothing", {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sidIn(c.bytes).size(), c.length) << c.what;
    EXPECT_EQ(sidSubAuthorities(c.bytes, 22), c.subAuthorities) << c.what;
  }
  // The right SID asked for under another authority gives nothing.
  EXPECT_EQ(sidSubAuthorities(user, 5), std::nullopt);
  // makeSid rebuilds exactly the bytes of unixUserSid(1000).
  EXPECT_EQ(makeSid(22, {1, 1000}), user);
}

// The file has no stored descriptor, so owner and group come from the effective user and group.
TEST(Security, DescriptorOfAnItemWithoutOneComesFromItsOwnership) {
  Win32Folder folder;
  folder.writeFile("file", "");
  HANDLE handle = openForSecurity(folder.win("file"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  auto bytes = getSecurity(handle, ownerGroupDacl);
  auto parts = parseSelfRelative(bytes.data(), bytes.size());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->owner, unixUserSid(::geteuid()));
  EXPECT_EQ(parts->group, unixGroupSid(::getegid()));
  EXPECT_TRUE(parts->control & SE_DACL_PRESENT);
  // Nobody chose them: a reader can tell them from a descriptor that was set.
  EXPECT_EQ(parts->control & (SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED),
            SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED);

  // Only the parts asked for.
  auto ownerOnly = getSecurity(handle, OWNER_SECURITY_INFORMATION);
  // Asking for the owner alone leaves the group and the DACL empty and SE_DACL_PRESENT unset.
  auto owner = parseSelfRelative(ownerOnly.data(), ownerOnly.size());
  ASSERT_TRUE(owner);
  EXPECT_FALSE(owner->owner.empty());
  EXPECT_TRUE(owner->group.empty());
  EXPECT_TRUE(owner->dacl.empty());
  EXPECT_FALSE(owner->control & SE_DACL_PRESENT);
  CloseHandle(handle);
}

TEST(Security, SetDescriptorRoundTrip) {
  Win32Folder folder;
  if (!folder.supportsUserXattrs()) {
    GTEST_SKIP() << "no user extended attributes on " << folder.path();
  }
  std::filesystem::create_directory(folder.posix("sub"));
  HANDLE handle = openForSecurity(folder.win("sub"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  auto before = getSecurity(handle, ownerGroupDacl);

  // A descriptor for another user, group 4343 and mode 0700; the parts of it that are kept depend
  // on which information is passed when it is set.
  DescriptorParts other = descriptorFromOwnership(4242, 4343, 0700, true);
  Bytes given = serializeSelfRelative(other);
  SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION;
  // Only DACL information is passed, so the owner in `given` is ignored.
  ASSERT_TRUE(SetUserObjectSecurity(handle, &dacl, given.data()));
  auto after = getSecurity(handle, ownerGroupDacl);
  auto parts = parseSelfRelative(after.data(), after.size());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->dacl, other.dacl);                // taken
  EXPECT_EQ(parts->owner, unixUserSid(::geteuid())); // kept
  SECURITY_INFORMATION owner = OWNER_SECURITY_INFORMATION;
  // The same bytes with only OWNER information set the owner to 4242 and keep the DACL set before.
  ASSERT_TRUE(SetUserObjectSecurity(handle, &owner, given.data()));
  after = getSecurity(handle, ownerGroupDacl);
  parts = parseSelfRelative(after.data(), after.size());
  EXPECT_EQ(parts->owner, unixUserSid(4242));
  EXPECT_EQ(parts->dacl, other.dacl);

  // A later handle sees the stored descriptor; a descriptor given at creation is kept.
  CloseHandle(handle);
  handle = openForSecurity(folder.win("sub"));
  // A new handle reads back the same bytes, so the descriptor was stored on the item and not on
  // the handle.
  EXPECT_EQ(getSecurity(handle, ownerGroupDacl), after);
  CloseHandle(handle);
  // A descriptor passed at creation is read back byte for byte, owner and group included.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), given.data(), FALSE};
  ASSERT_TRUE(CreateDirectoryW(folder.win("created").c_str(), &attributes));
  handle = openForSecurity(folder.win("created"));
  EXPECT_EQ(getSecurity(handle, ownerGroupDacl), given);
  CloseHandle(handle);

  Bytes broken = given;
  // A descriptor with its first byte altered is refused with ERROR_INVALID_SECURITY_DESCR.
  broken[0] = 7;
  handle = openForSecurity(folder.win("sub"));
  EXPECT_FALSE(SetUserObjectSecurity(handle, &dacl, broken.data()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
  CloseHandle(handle);
}

// A handle keeps to its item when a folder above it is renamed, even with another item now at the
// path it was opened under.
TEST(Security, AHandleReadsAndWritesItsOwnItemAfterItsFolderMoves) {
  Win32Folder folder;
  if (!folder.supportsUserXattrs()) {
    GTEST_SKIP() << "no user extended attributes on " << folder.path();
  }
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");
  HANDLE handle = openForSecurity(folder.win("a/file"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The handle was opened before the rename, and a new a/file now stands at the path it was opened
  // under.
  std::filesystem::rename(folder.posix("a"), folder.posix("b"));
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");
  HANDLE newcomer = openForSecurity(folder.win("a/file"));
  ASSERT_NE(newcomer, INVALID_HANDLE_VALUE);
  Bytes chosen = serializeSelfRelative(descriptorFromOwnership(4242, 4343, 0700, false));
  SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION;
  // The newcomer gets a stored DACL; the moved item must not pick it up.
  ASSERT_TRUE(SetUserObjectSecurity(newcomer, &dacl, chosen.data()));
  const auto newcomers = getSecurity(newcomer, ownerGroupDacl);

  // The moved item still shows no stored descriptor, and a change through its handle lands on it.
  auto moved = getSecurity(handle, ownerGroupDacl);
  auto parts = parseSelfRelative(moved.data(), moved.size());
  ASSERT_TRUE(parts);
  // SE_DACL_DEFAULTED shows that the moved item still has no stored descriptor.
  EXPECT_TRUE(parts->control & SE_DACL_DEFAULTED);
  SECURITY_INFORMATION owner = OWNER_SECURITY_INFORMATION;
  // The owner set through the old handle shows up at b/file, and the newcomer's descriptor stays
  // as it was.
  ASSERT_TRUE(SetUserObjectSecurity(handle, &owner, chosen.data()));
  CloseHandle(handle);
  handle = openForSecurity(folder.win("b/file"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  moved = getSecurity(handle, ownerGroupDacl);
  parts = parseSelfRelative(moved.data(), moved.size());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->owner, unixUserSid(4242));
  EXPECT_EQ(getSecurity(newcomer, ownerGroupDacl), newcomers);
  CloseHandle(handle);
  CloseHandle(newcomer);
}

TEST(Security, TooSmallBufferReportsTheLengthNeeded) {
  Win32Folder folder;
  folder.writeFile("file", "");
  HANDLE handle = openForSecurity(folder.win("file"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  SECURITY_INFORMATION requested = ownerGroupDacl;
  // The buffer is filled with 0xAA so that any write into it would show.
  std::vector<std::uint8_t> buffer(512, 0xAA);
  DWORD needed = 0;
  // Only 20 bytes are offered: the call fails, reports more than 20 as needed and leaves the
  // buffer untouched, and the second call with the reported size succeeds.
  EXPECT_FALSE(GetUserObjectSecurity(handle, &requested, buffer.data(), 20, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(needed, 20u);
  EXPECT_EQ(buffer[0], 0xAA); // nothing written
  EXPECT_TRUE(GetUserObjectSecurity(handle, &requested, buffer.data(), needed, &needed));
  CloseHandle(handle);
}

} // namespace
