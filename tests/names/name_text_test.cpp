// The pure text rules of the codec: stored numbers, path components, markers and the outcome path.
#include "names/path_components.h"
#include "names/stored_number.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvex::daemon {
namespace {

TEST(StoredNumber, ReadsTheLeadingNumberAsA32BitUnsignedConversionDoes) {
  struct Case {
    const char* text;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"1", 1},           {"12abc", 12}, {" \t\n7", 7},  {"+5", 5}, {"007", 7}, {"4294967295", 0xFFFFFFFF},
      {"-1", 0xFFFFFFFF}, {"-0", 0},     {"17.txt", 17},
  };
  // The cases follow an unsigned 32-bit conversion: leading white space and a sign are accepted,
  // reading stops at the first non-digit (17.txt gives 17), and -1 wraps round to 0xFFFFFFFF.
  for (const auto& c : cases) {
    EXPECT_EQ(parseStoredNumber(c.text), c.number) << c.text;
  }
}

TEST(StoredNumber, ThrowsTheConversionErrors) {
  // Text with no leading digit, the list's own name among it, throws invalid_argument with the
  // conversion's message.
  for (const char* text : {"", "abc", "-", "+", " x1", ".iv_list", "\xe2\x82\xac"}) {
    EXPECT_EQ(test::thrownMessage<std::invalid_argument>([&] { static_cast<void>(parseStoredNumber(text)); }),
              "invalid stoul argument")
        << text;
  }
  // 4294967296 is one past the largest 32-bit value, so it is refused with the same out-of-range
  // text as a number too long for any integer.
  for (const char* text : {"4294967296", "99999999999999999999999"}) {
    EXPECT_EQ(test::thrownMessage<std::out_of_range>([&] { static_cast<void>(parseStoredNumber(text)); }),
              "stoul argument out of range")
        << text;
  }
}

TEST(SplitPath, CutsAtBackslashesOnlyAndDropsEmptyComponents) {
  struct Case {
    const char* path;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"", {}},
      {"\\\\\\", {}},
      {"a", {"a"}},
      {"\\Documents\\report.txt", {"Documents", "report.txt"}},
      {"a\\\\b\\", {"a", "b"}},
      {"a/b\\c", {"a/b", "c"}},
  };
  // Only backslashes separate. Leading, repeated and trailing ones make empty components that are
  // dropped, and a forward slash stays inside a name.
  for (const auto& c : cases) {
    EXPECT_EQ(splitPath(c.path), c.components) << c.path;
  }
}

TEST(SpecialPath, AnyMarkerAnywhereMakesThePathSpecial) {
  struct Case {
    const char16_t* path;
    bool special;
  };
  const Case cases[] = {
      {u"C:\\s\\dir\\~$$memo.docx", true},  {u"C:\\s\\dir\\*", false}, // a star is part of a name
      {u"C:\\s\\qt_temp.Ab12\\file", true}, {u"C:\\s\\x.arventatest", true},  {u"C:\\s\\dir\\~$memo.docx", false},
      {u"C:\\s\\QT_TEMP.x\\file", false},   {u"C:\\s\\qt_temp\\file", false},
  };
  // Each special case holds one marker. Each plain case differs from a marker by one character, by
  // letter case or by a missing dot, and a star marks nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(isSpecialPath(c.path), c.special);
  }
}

TEST(PassThroughComponent, OnlyTheDirectoryMarkersAndTheIvList) {
  // Matching is exact and case-sensitive: three dots and the upper-case list name are ordinary
  // names.
  EXPECT_TRUE(isPassThroughComponent("."));
  EXPECT_TRUE(isPassThroughComponent(".."));
  EXPECT_TRUE(isPassThroughComponent(".iv_list"));
  EXPECT_FALSE(isPassThroughComponent("..."));
  EXPECT_FALSE(isPassThroughComponent(".IV_LIST"));
}

TEST(StorageRoot, IsStrippedOnlyWhenThePathStartsWithItExactly) {
  std::u16string path = u"/srv/Store\\a";
  // The root is removed only as an exact, case-sensitive prefix; the backslash after it stays.
  EXPECT_TRUE(stripStorageRoot(path, u"/srv/Store"));
  EXPECT_EQ(path, u"\\a");

  std::u16string other = u"/srv/store\\a";
  // On a mismatch the call returns false and leaves the path unchanged.
  EXPECT_FALSE(stripStorageRoot(other, u"/srv/Store"));
  EXPECT_EQ(other, u"/srv/store\\a");
}

TEST(RootedPath, AddsOneSeparatorBetweenRootAndComponents) {
  // With both flags set, one backslash joins root and components, and a root that already ends in
  // one gets no second; a false flag leaves its part out.
  EXPECT_EQ(rootedPath(u"/s", true, u"1\\2", true), u"/s\\1\\2");
  EXPECT_EQ(rootedPath(u"C:\\", true, u"1", true), u"C:\\1");
  EXPECT_EQ(rootedPath(u"/s", true, u"", false), u"/s");
  EXPECT_EQ(rootedPath(u"/s", false, u"1\\2", true), u"1\\2");
  EXPECT_EQ(rootedPath(u"/s", false, u"", false), u"");
}

} // namespace
} // namespace norvex::daemon
