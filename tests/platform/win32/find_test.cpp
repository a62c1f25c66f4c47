/*
 * Tests directory listing through FindFirstFileW, FindNextFileW and FindClose: listing order,
 * wildcard matching, the data each entry carries, and the codes that tell no match apart from a
 * missing folder. It also checks that names with no UTF-16 form are skipped. The listAll helper
 * runs the first/next loop and closes the handle.
 */
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using norvex::daemon::fixtures::Win32Folder;

namespace {

// Collects names in the order they are returned. The result is empty when FindFirstFileW fails,
// which leaves that failure in the last error. If endError is given, it receives the code left
// after FindNextFileW returns false.
std::vector<std::u16string> listAll(const std::u16string& pattern, DWORD* endError = nullptr) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    names.emplace_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  if (endError != nullptr) {
    *endError = GetLastError();
  }
  // Uses EXPECT because gtest's ASSERT macros work only in functions that return void.
  EXPECT_TRUE(FindClose(find));
  return names;
}

// "." and ".." come first, then the names in the order listed. "*.TXT" matches ".txt" names, so
// matching ignores case, and "?" stands for exactly one character.
TEST(Find, DotEntriesFirstThenNamesAndTheEnd) {
  Win32Folder folder;
  folder.writeFile("b.txt", "12345");
  folder.writeFile("A.doc", "");
  folder.writeFile("c.txt", "");
  std::filesystem::create_directory(folder.posix("sub"));
  DWORD end = 0;
  auto names = listAll(folder.win("*"), &end);
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"A.doc", u"b.txt", u"c.txt", u"sub"}));
  EXPECT_EQ(end, ERROR_NO_MORE_FILES);
  EXPECT_EQ(listAll(folder.win("*.TXT")), (std::vector<std::u16string>{u"b.txt", u"c.txt"}));
  EXPECT_EQ(listAll(folder.win("?.doc")), (std::vector<std::u16string>{u"A.doc"}));
}

TEST(Find, EntriesCarryAttributesSizesAndTimes) {
  Win32Folder folder;
  folder.writeFile("file", "12345");
  std::filesystem::create_directory(folder.posix("sub"));
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(folder.win("file").c_str(), &entry); // no wildcard: that one item
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(entry.cFileName), u"file");
  EXPECT_EQ(entry.nFileSizeLow, 5u);
  EXPECT_EQ(entry.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  // A non-zero high half means a real time is filled in, because any time more than about 429
  // seconds after 1601 exceeds 2^32 ticks.
  EXPECT_NE(entry.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileW(find, &entry));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);

  find = FindFirstFileW(folder.win("su*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // A folder entry reports size 0.
  EXPECT_EQ(entry.nFileSizeLow, 0u);
  FindClose(find);
}

TEST(Find, NothingMatchingAndMissingFolders) {
  Win32Folder folder;
  std::filesystem::create_directory(folder.posix("empty"));
  folder.writeFile("file", "");
  WIN32_FIND_DATAW entry;
  struct Case {
    std::string pattern;
    DWORD error;
  };
  const Case cases[] = {
      {"*.none", ERROR_FILE_NOT_FOUND},                                          // folder has nothing matching
      {"absent", ERROR_FILE_NOT_FOUND},                                          // a single missing item
      {"absent\\*", ERROR_PATH_NOT_FOUND},                                       // the folder itself is missing
      {"absent\\x\\*", ERROR_PATH_NOT_FOUND}, {"file\\*", ERROR_PATH_NOT_FOUND}, // a file is no folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFirstFileW(folder.win(c.pattern).c_str(), &entry), INVALID_HANDLE_VALUE) << c.pattern;
    EXPECT_EQ(GetLastError(), c.error) << c.pattern;
  }
  // An empty folder still yields "." and "..".
  EXPECT_EQ(listAll(folder.win("empty\\*")), (std::vector<std::u16string>{u".", u".."}));
}

// Byte 0xFF never occurs in UTF-8, so "bad\xFF" has no UTF-16 form and is left out. The
// 255-character name still fits, which leaves four entries: ".", "..", "good" and that name.
TEST(Find, NamesThatCannotBeShownAreLeftOut) {
  Win32Folder folder;
  folder.writeFile("good", "");
  folder.writeFile("bad\xFF", "");             // not UTF-8
  folder.writeFile(std::string(255, 'n'), ""); // fits
  auto names = listAll(folder.win("*"));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[2], u"good");
  EXPECT_EQ(names[3], std::u16string(255, u'n'));
}

} // namespace
