// The seal of a file with several names, over a real folder: genuine at every name it was linked
// to through the seal, on either side of each step (as a crash would leave it), after a change
// through one name, and back in the form of one name once the others are gone; never at a name
// made in the storage folder itself, nor on another file given its values.
#include "crypto/item_seal.h"

#include "platform/text/text.h"
#include "platform/win32/windows.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> attribute(const fs::path& path, const char* name) {
  std::vector<char> value(4096);
  const ssize_t length = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (length < 0) {
    return std::nullopt;
  }
  return std::string(value.data(), static_cast<std::size_t>(length));
}

class SealedLinks : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(path("a")) << "x";
    if (::setxattr(path("a").c_str(), "user.norvex.security", "descriptor", 10, 0) != 0) {
      GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    }
    ASSERT_TRUE(seal.seal(win("a")));
    oneNameTag = attribute(path("a"), "user.norvex.tag");
  }
  fs::path path(const std::string& name) const { return folder.path() / name; }
  std::u16string win(const std::string& name) const { return fromStoredUtf8(path(name).string()); }

  test::TempFolder folder{"norvex-seal"};
  std::array<unsigned char, 32> key{1, 2, 3};
  ItemSeal seal{fromStoredUtf8(folder.path().string()), key};
  std::optional<std::string> oneNameTag;
};

TEST_F(SealedLinks, EveryNameIsGenuineAtEachStepAndAfterAChangeThroughOne) {
  seal.beforeLink(win("a"), win("b"));
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine) << "a crash before the link";
  ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
  EXPECT_EQ(seal.check(win("b")), SealCheck::Genuine) << "a crash after it";
  seal.afterLink(win("a"), win("b"), true);
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);
  EXPECT_EQ(seal.check(win("b")), SealCheck::Genuine);
  EXPECT_TRUE(attribute(path("a"), "user.norvex.places"));

  // A change through b, tagged there, leaves a genuine too.
  ASSERT_EQ(::setxattr(path("b").c_str(), "user.norvex.security", "changed", 7, 0), 0);
  EXPECT_EQ(seal.check(win("a")), SealCheck::Unproven) << "an untagged change proves nothing";
  ASSERT_TRUE(seal.seal(win("b")));
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);

  // A name made in the storage folder, and another file given the values, prove nothing.
  ASSERT_EQ(::link(path("a").c_str(), path("planted").c_str()), 0);
  EXPECT_EQ(seal.check(win("planted")), SealCheck::Unproven);
  ASSERT_EQ(::unlink(path("planted").c_str()), 0);
  std::ofstream(path("other")) << "y";
  for (const char* name : {"user.norvex.security", "user.norvex.tag", "user.norvex.places"}) {
    const auto value = attribute(path("a"), name);
    ASSERT_TRUE(value) << name;
    ASSERT_EQ(::setxattr(path("other").c_str(), name, value->data(), value->size(), 0), 0);
  }
  EXPECT_EQ(seal.check(win("other")), SealCheck::Unproven);
}

TEST_F(SealedLinks, ARemovedNameLeavesTheOthersGenuineAndOneNameGoesBackToItsForm) {
  seal.beforeLink(win("a"), win("b"));
  ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
  seal.afterLink(win("a"), win("b"), true);
  seal.beforeLink(win("a"), win("c"));
  ASSERT_EQ(::link(path("a").c_str(), path("c").c_str()), 0);
  seal.afterLink(win("a"), win("c"), true);

  // A removal that fails leaves every name as it was.
  EXPECT_FALSE(seal.removeName(win("c"), [] {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(seal.check(win(name)), SealCheck::Genuine) << name;
  }
  // Between the removal and the new list (a crash there) the others stay genuine.
  EXPECT_TRUE(seal.removeName(win("c"), [&] {
    const bool removed = ::unlink(path("c").c_str()) == 0;
    EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);
    return removed;
  }));
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);
  EXPECT_EQ(seal.check(win("b")), SealCheck::Genuine);
  EXPECT_TRUE(seal.removeName(win("b"), [&] { return ::unlink(path("b").c_str()) == 0; }));
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);
  EXPECT_FALSE(attribute(path("a"), "user.norvex.places")) << "one name: the form it always had";
  EXPECT_EQ(attribute(path("a"), "user.norvex.tag"), oneNameTag);
}

TEST_F(SealedLinks, ARenameCarriesTheListAcrossAndDropsTheOldPlace) {
  seal.beforeLink(win("a"), win("b"));
  ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
  seal.afterLink(win("a"), win("b"), true);
  seal.beforeMove(win("b"), win("moved"));
  EXPECT_EQ(seal.check(win("b")), SealCheck::Genuine) << "a crash before the rename";
  ASSERT_EQ(::rename(path("b").c_str(), path("moved").c_str()), 0);
  EXPECT_EQ(seal.check(win("moved")), SealCheck::Genuine) << "a crash after it";
  seal.afterMove(win("b"), win("moved"));
  EXPECT_EQ(seal.check(win("moved")), SealCheck::Genuine);
  EXPECT_EQ(seal.check(win("a")), SealCheck::Genuine);
  // The old place is no longer in the list: a name put back there proves nothing.
  ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
  EXPECT_EQ(seal.check(win("b")), SealCheck::Unproven);
}

} // namespace
} // namespace norvex::daemon
