// Listing folders: decoded names, hidden bookkeeping at the root, patterns, foreign entries.
#include "operation_volume.h"

#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace norvex::daemon::test {
namespace {

// Keeps only the names and sorts them, so expectations ignore both the listing's order and the
// sizes.
std::vector<std::u16string> names(const std::vector<std::pair<std::u16string, std::uint64_t>>& entries) {
  std::vector<std::u16string> result;
  for (const auto& entry : entries) {
    result.push_back(entry.first);
  }
  std::sort(result.begin(), result.end());
  return result;
}

TEST(DriverListing, RootHidesBookkeepingAndShowsPlainNamesAndSizes) {
  OperationVolume volume;
  volume.putFile(u"\\report.txt", "12345");
  volume.putFile(u"\\Zürich ☃.txt", "");
  Open folder = volume.createFolder(u"\\Documents");
  volume.close(folder);

  NTSTATUS status = 0;
  // The status comes back through the out parameter, while the entries are the return value.
  const auto entries = volume.list(u"\\", u"*", &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  // The root shows neither the ".iv_list" bookkeeping nor "." and "..", unlike a subfolder in the
  // next test.
  EXPECT_EQ(names(entries), (std::vector<std::u16string>{u"Documents", u"Zürich ☃.txt", u"report.txt"}));
  for (const auto& [name, size] : entries) {
    if (name == u"report.txt") {
      EXPECT_EQ(size, 5u);
    } else if (name == u"Zürich ☃.txt") {
      EXPECT_EQ(size, 0u);
    }
  }
  // The storage folder itself holds only numbers and the IV list.
  for (const auto& item : std::filesystem::directory_iterator(volume.storage())) {
    const std::string name = item.path().filename().string();
    // Any stored name other than the IV list must consist only of digits, so no plain name reaches
    // the storage folder.
    EXPECT_TRUE(name == ".iv_list" || name.find_first_not_of("0123456789") == std::string::npos) << name;
  }
}

TEST(DriverListing, SubfolderPassesDotEntriesAndEmptyFolderListsOnlyThem) {
  OperationVolume volume;
  Open folder = volume.createFolder(u"\\sub");
  volume.close(folder);
  // Even an empty subfolder lists "." and "..".
  EXPECT_EQ(names(volume.list(u"\\sub")), (std::vector<std::u16string>{u".", u".."}));
  volume.putFile(u"\\sub\\inner", "x");
  EXPECT_EQ(names(volume.list(u"\\sub")), (std::vector<std::u16string>{u".", u"..", u"inner"}));
}

TEST(DriverListing, PatternsMatchPlainNames) {
  OperationVolume volume;
  for (const char16_t* name : {u"\\a.txt", u"\\b.TXT", u"\\c.doc", u"\\txt"}) {
    volume.putFile(name, "");
  }
  struct Row {
    const char16_t* pattern;
    std::vector<std::u16string> expected;
  };
  // Matching is case-insensitive, since "*.txt" takes "b.TXT". A bare "txt" has no dot, so it
  // fails "*.txt", and "?" stands for exactly one character.
  const Row rows[] = {
      {u"*", {u"a.txt", u"b.TXT", u"c.doc", u"txt"}},
      {u"*.txt", {u"a.txt", u"b.TXT"}},
      {u"?.doc", {u"c.doc"}},
      {u"nothing*", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(names(volume.list(u"\\", row.pattern)), row.expected) << utf8(row.pattern);
  }
}

TEST(DriverListing, ForeignEntriesKeepTheirStoredNamesAndUnknownNumbersSaySo) {
  OperationVolume volume;
  // Both files are written straight into storage, bypassing the driver. "foreign.bin" is not a
  // number and lists under its stored name. "999" is a number with no entry in the name list and
  // lists under a marker name.
  std::ofstream(volume.storage() / "foreign.bin") << "123456789012";
  std::ofstream(volume.storage() / "999") << "";
  const auto entries = volume.list(u"\\");
  EXPECT_EQ(names(entries), (std::vector<std::u16string>{u"(unknown name #999)", u"foreign.bin"}));
  for (const auto& [name, size] : entries) {
    // foreign.bin holds 12 stored bytes and is reported as 4, so 8 bytes count as header.
    if (name == u"foreign.bin") {
      EXPECT_EQ(size, 4u); // reported like every file: without a header's worth of bytes
    }
  }
}

// A sync service's conflict copy of a stored item is an item like any other under the name the
// listing shows: it reads, renames (getting a number of its own) and deletes.
TEST(DriverListing, ConflictCopyIsListedReadRenamedAndDeletedUnderItsShownName) {
  OperationVolume volume;
  volume.putFile(u"\\report.pdf", "mine");
  volume.putFile(u"\\theirs.pdf", "theirs");
  // The conflict copy is made by renaming another stored file to the stored name of report.pdf
  // plus a conflict suffix, so it holds "theirs".
  const std::filesystem::path mine = volume.storageItem(u"\\report.pdf");
  const std::filesystem::path copy = mine.string() + ".sync-conflict-20261214-120000-ABCDEFG";
  std::filesystem::rename(volume.storageItem(u"\\theirs.pdf"), copy);
  // The listing folds the suffix's parts into the shown name before the extension.
  const std::u16string shown = u"report (conflict 2026-12-14 12.00.00 ABCDEFG).pdf";
  EXPECT_EQ(names(volume.list(u"\\")), (std::vector<std::u16string>{shown, u"report.pdf"}));
  EXPECT_EQ(volume.contents(u"\\" + shown), "theirs");
  EXPECT_EQ(volume.contents(u"\\report.pdf"), "mine");

  Open open = volume.openFile(u"\\" + shown);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  // Renaming the shown name moves the stored conflict copy away; the suffixed file is gone and the
  // new name lists beside the original.
  EXPECT_EQ(volume.operations.MoveFile((u"\\" + shown).c_str(), u"\\kept.pdf", FALSE, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(names(volume.list(u"\\")), (std::vector<std::u16string>{u"kept.pdf", u"report.pdf"}));
  EXPECT_EQ(volume.contents(u"\\kept.pdf"), "theirs");

  // A fresh conflict copy, this time of "mine", for the delete case.
  std::filesystem::copy_file(mine, copy);
  Open doomed = volume.openFile(u"\\" + shown);
  ASSERT_EQ(doomed.status, STATUS_SUCCESS);
  // With DeleteOnClose set and the close told to delete, only the conflict copy goes, and the
  // original stored file stays.
  doomed.info.DeleteOnClose = 1;
  EXPECT_EQ(volume.operations.DeleteFile((u"\\" + shown).c_str(), &doomed.info), STATUS_SUCCESS);
  volume.close(doomed, true);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(mine));
}

TEST(DriverListing, DecodedNameTooLongForTheEntryIsSkippedWithItsStoredName) {
  OperationVolume volume;
  // Longer than a listing entry holds, yet a valid name for the name store.
  const std::u16string longName(300, u'n');
  volume.putFile(u"\\" + longName, "x");
  volume.putFile(u"\\short", "y");
  LogCapture log;
  // The 300 UTF-16 units do not fit a listing entry, so that entry is dropped while "short" still
  // lists. The warning names its stored file so it can still be found.
  EXPECT_EQ(names(volume.list(u"\\")), (std::vector<std::u16string>{u"short"}));
  const std::string stored = volume.storageItem(u"\\" + longName).filename().string();
  EXPECT_TRUE(log.mentions(log::Severity::warning, "stored name: " + stored)) << stored;
}

TEST(DriverListing, MissingFolderIsAnErrorAndDecodedLinesAreWrittenForHiddenEntries) {
  OperationVolume volume;
  NTSTATUS status = 0;
  LogCapture log;
  // A missing folder lists nothing and reports path-not-found, and an error line must be logged as
  // well.
  EXPECT_TRUE(volume.list(u"\\absent", u"*", &status).empty());
  EXPECT_EQ(status, DokanNtStatusFromWin32(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(log.mentions(log::Severity::error, "invalid handle 3"));
  volume.list(u"\\");
  // The hidden ".iv_list" is still decoded and matched against the pattern, and that is logged at
  // verbose level even though the listing leaves it out.
  EXPECT_TRUE(log.mentions(log::Severity::verbose, "Decoded: '.iv_list', match: 'Yes'"));
}

} // namespace
} // namespace norvex::daemon::test
