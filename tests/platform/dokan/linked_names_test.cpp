// The record of names shown for files with several names: which other names a change through one
// reaches, and how links, removals and renames (of the name or of a folder above it) keep it true.
#include "platform/dokan/linked_names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvex::daemon {
namespace {

std::vector<std::u16string> sorted(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::u16string>;
const LinkedNames::Identity fileA{1, 10};
const LinkedNames::Identity fileB{1, 11};

TEST(LinkedNamesTest, AChangeReachesTheOtherNamesOfTheSameFileOnly) {
  LinkedNames names;
  names.seen(u"\\a", fileA, 2);
  names.seen(u"\\d\\a2", fileA, 2);
  names.seen(u"\\b", fileB, 3);
  names.seen(u"\\single", {1, 12}, 1); // one name: nothing to tell
  EXPECT_EQ(names.othersOf(u"\\a"), Names{u"\\d\\a2"});
  EXPECT_EQ(names.othersOf(u"\\b"), Names{});
  EXPECT_EQ(names.othersOf(u"\\single"), Names{});
  EXPECT_EQ(names.othersOf(u"\\unknown"), Names{});

  // A new name joins its file: every name known before is told.
  EXPECT_EQ(sorted(names.linked(u"\\a", u"\\a3")), (Names{u"\\a", u"\\d\\a2"}));
  EXPECT_EQ(sorted(names.othersOf(u"\\a3")), (Names{u"\\a", u"\\d\\a2"}));
  // A removed name is no longer told, and tells the rest.
  EXPECT_EQ(sorted(names.removed(u"\\a")), (Names{u"\\a3", u"\\d\\a2"}));
  EXPECT_EQ(names.othersOf(u"\\a3"), Names{u"\\d\\a2"});
  // A name shown for another file now moves to that file.
  names.seen(u"\\a3", fileB, 2);
  EXPECT_EQ(names.othersOf(u"\\d\\a2"), Names{});
  EXPECT_EQ(names.othersOf(u"\\b"), Names{u"\\a3"});
}

TEST(LinkedNamesTest, RenamesCarryTheNamesBeneathAFolderAlong) {
  LinkedNames names;
  names.seen(u"\\d\\x", fileA, 2);
  names.seen(u"\\y", fileA, 2);
  names.seen(u"\\dd\\z", fileB, 2); // beside the folder, not beneath it
  names.moved(u"\\d", u"\\e");
  EXPECT_EQ(names.othersOf(u"\\y"), Names{u"\\e\\x"});
  EXPECT_EQ(names.othersOf(u"\\d\\x"), Names{});
  EXPECT_EQ(names.size(), 3u);
  names.moved(u"\\y", u"\\e\\x"); // onto another name of the same file
  EXPECT_EQ(names.othersOf(u"\\e\\x"), Names{});
  EXPECT_EQ(names.size(), 2u);
}

TEST(LinkedNamesTest, ARecordAtItsCapacityStartsAgain) {
  LinkedNames names(2);
  names.seen(u"\\a", fileA, 2);
  names.seen(u"\\b", fileA, 2);
  names.seen(u"\\c", fileB, 2);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names.othersOf(u"\\a"), Names{});
}

} // namespace
} // namespace norvex::daemon
