// A storage folder that two devices changed apart and a sync service merged: conflict copies of
// `.iv_list` merged at load, numbers drawn at random, and every stored item shown under a name
// that leads back to it (conflict copies, a name with two numbers, a number with two names, a
// number with none, items not made by numbering).
#include "names/number_range.h"
#include "names/path_encryptor.h"
#include "platform/win32/test_doubles/fault_injector.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::StorageFolder;

// The key the store should derive from the default settings, so hand-built records match what it
// reads.
const Bytes nameKey = test::expectedNameKey(test::key256Text);

Bytes recordFor(std::uint32_t number, const std::string& name) {
  test::Iv iv;
  // Every IV byte is number * 7 + name length, cut to 8 bits: number 2 with "two" gives 17.
  // Distinct records thus get distinct IVs.
  iv.fill(static_cast<std::uint8_t>(number * 7 + name.size()));
  return test::referenceRecord(number, name, iv, nameKey);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only the top level of the storage folder is searched, matched by filename prefix. It shows which
// list copies were moved aside and which were left.
std::vector<fs::path> rootItemsStartingWith(const StorageFolder& storage, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(storage.path())) {
    if (entry.path().filename().string().starts_with(prefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Stored name -> the names a listing shows, for every item of a storage folder.
std::map<std::string, std::vector<std::string>> listing(PathEncryptor& names, const std::u16string& folder) {
  std::map<std::string, std::vector<std::string>> shown;
  std::u16string native = folder;
  // Forward slashes are used only to walk the folder on disk; shownNames still gets the backslash
  // form. A stored item with several shown names gets one vector entry per name.
  std::replace(native.begin(), native.end(), u'\\', u'/');
  for (const auto& entry : fs::directory_iterator(fs::path(native))) {
    const std::string stored = entry.path().filename().string();
    for (const auto& name : names.shownNames(folder, fs::path(stored).u16string())) {
      shown[stored].push_back(fs::path(name).string());
    }
  }
  return shown;
}

TEST(ListCopyMerge, GenuineMissingRecordsAreAppendedOnceAndTheCopyMovedAside) {
  StorageFolder storage;
  const Bytes one = recordFor(1, "one");
  storage.writeIvList(one);
  Bytes damaged = recordFor(3, "three");
  // Byte 10 lies in the checksum (bytes 4 to 35), so this record fails its check and counts as one
  // damaged part.
  damaged[10] ^= 1; // its checksum no longer matches its name
  const Bytes copy = concat({one, recordFor(2, "two"), damaged, recordFor(4, "four")});
  writeFile(storage.path() / ".sync-conflict-20261214-120000-ABCDEFG.iv_list", copy);
  writeFile(storage.path() / ".iv_list (Laptop's conflicted copy 2026-12-14)", recordFor(5, "five"));

  {
    NameStoreSettings settings = storage.settings();
    settings.readOnly = true;
    PathEncryptor looking(settings);
    // Read-only, the copies' records are merged in memory only: the list file stays as written and
    // no copy is moved.
    EXPECT_EQ(looking.numberOf("two"), 2u) << "read in memory";
    EXPECT_EQ(looking.health().listCopies, 2u);
    // Three are merged: 2 and 4 from the first copy and 5 from the second. Record 1, already in
    // the list, is not counted again, and the damaged 3 is counted apart.
    EXPECT_EQ(looking.health().copyRecordsMerged, 3u);
    EXPECT_EQ(looking.health().copyDamagedParts, 1u);
    EXPECT_EQ(storage.readIvList(), one) << "a read-only load writes nothing";
    EXPECT_TRUE(rootItemsStartingWith(storage, ".iv_list.merged-").empty());
  }

  auto names = std::make_unique<PathEncryptor>(storage.settings());
  // Copies in name order: the Dropbox one sorts before the Syncthing one.
  EXPECT_EQ(storage.readIvList(), concat({one, recordFor(5, "five"), recordFor(2, "two"), recordFor(4, "four")}));
  // The damaged record never reaches the list, so "three" has no number.
  EXPECT_EQ(names->numberOf("three"), std::nullopt);
  EXPECT_EQ(names->decodeOne("4"), "four");
  // Both copies are renamed to `.iv_list.merged-` names, and none is left under its conflict name.
  EXPECT_EQ(rootItemsStartingWith(storage, ".iv_list.merged-").size(), 2u);
  EXPECT_TRUE(rootItemsStartingWith(storage, ".sync-conflict").empty());
  EXPECT_TRUE(rootItemsStartingWith(storage, ".iv_list (").empty());
  EXPECT_TRUE(names->numberConflicts().empty());
  names.reset();
  // The copies' bytes are kept whole.
  for (const auto& kept : rootItemsStartingWith(storage, ".iv_list.merged-")) {
    std::ifstream in(kept, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each moved file equals one of the two copies byte for byte, damaged record included.
    EXPECT_TRUE(bytes == copy || bytes == recordFor(5, "five"));
  }

  // A second load finds nothing more to merge.
  const Bytes merged = storage.readIvList();
  // The copies are gone from their conflict names, so this load changes nothing and finds no
  // copies.
  PathEncryptor again(storage.settings());
  EXPECT_EQ(storage.readIvList(), merged);
  EXPECT_EQ(again.health().listCopies, 0u);
}

TEST(ListCopyMerge, EveryCopyIsAppendedInOneWriteAndNoneMovedWhenItFails) {
  const Bytes one = recordFor(1, "one");
  // The two copies hold one new record each, so a merge that wrote them one by one would need two
  // writes.
  auto prepare = [&](StorageFolder& storage) {
    storage.writeIvList(one);
    writeFile(storage.path() / ".sync-conflict-20261214-120000-ABCDEFG.iv_list", recordFor(2, "two"));
    writeFile(storage.path() / ".iv_list (Laptop's conflicted copy 2026-12-14)", recordFor(3, "three"));
  };
  {
    StorageFolder storage;
    prepare(storage);
    FaultInjector injector;
    const ScopedSystemCalls installed(injector);
    // watch only counts write calls. One counted write means both copies' records were appended
    // together, the " (" copy's record first because it sorts before ".sync-conflict".
    injector.watch(SystemCallKind::write);
    PathEncryptor names(storage.settings());
    EXPECT_EQ(injector.counted(), 1u);
    EXPECT_EQ(storage.readIvList(), concat({one, recordFor(3, "three"), recordFor(2, "two")}));
  }
  StorageFolder storage;
  prepare(storage);
  FaultInjector injector;
  const ScopedSystemCalls installed(injector);
  // The armed write fails with EIO. The list is then expected to keep only its own record, while
  // the merged records still serve lookups.
  injector.arm({SystemCallKind::write, 0, 1, EIO});
  PathEncryptor names(storage.settings());
  EXPECT_EQ(storage.readIvList(), one);
  EXPECT_EQ(names.numberOf("two"), 2u) << "the records still serve this mount";
  EXPECT_EQ(names.health().copiesKept, 2u);
  EXPECT_TRUE(rootItemsStartingWith(storage, ".iv_list.merged-").empty()) << "both copies stay to be merged again";
}

TEST(ListCopyMerge, CopyThatNoRecordOfOpensIsLeftInPlace) {
  StorageFolder storage;
  storage.writeIvList(recordFor(1, "one"));
  Bytes foreign = recordFor(2, "two");
  // Byte 5 lies in the checksum, so no record of this copy checks out. The copy is kept where it
  // is and counted, and the list is not touched.
  foreign[5] ^= 0xff;
  const fs::path copy = storage.path() / ".iv_list (conflicted copy 2026-12-14 120000)";
  writeFile(copy, foreign);
  PathEncryptor names(storage.settings());
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(names.health().copiesKept, 1u);
  EXPECT_EQ(storage.readIvList(), recordFor(1, "one"));
}

TEST(SyncedListing, ConflictCopiesUnknownAndForeignItemsShowUnderNamesThatLeadBack) {
  StorageFolder storage;
  storage.writeIvList(concat({recordFor(7, "report.pdf"), recordFor(8, "notes")}));
  // Stored numbers 7 and 8 with conflict copies, a number 99 that has no record and one copy, a
  // name that is not a number, and a copy of the list.
  for (const char* item : {"7", "7.sync-conflict-20261214-120000-ABCDEFG", "7 (Laptop's conflicted copy 2026-12-14)",
                           "8 (conflicted copy 2026-12-14 093000)", "99", "99.sync-conflict-20261214-120000-ABCDEFG",
                           "25abc", ".sync-conflict-20261214-120000-ABCDEFG.iv_list"}) {
    // The contents do not matter; only the names are listed and looked up.
    writeFile(storage.path() / item, Bytes(8, 0));
  }
  // "8" is a directory, so only its conflict copy is a file.
  fs::create_directory(storage.path() / "8");
  NameStoreSettings settings = storage.settings();
  settings.readOnly = true; // keeps the list copy where it is, to see that it is never shown
  PathEncryptor names(settings);
  const std::map<std::string, std::vector<std::string>> expected{
      {"7", {"report.pdf"}},
      {"7.sync-conflict-20261214-120000-ABCDEFG", {"report (conflict 2026-12-14 12.00.00 ABCDEFG).pdf"}},
      {"7 (Laptop's conflicted copy 2026-12-14)", {"report (conflict 2026-12-14 Laptop).pdf"}},
      {"8", {"notes"}},
      {"8 (conflicted copy 2026-12-14 093000)", {"notes (conflict 2026-12-14 09.30.00)"}},
      {"99", {"(unknown name #99)"}},
      {"99.sync-conflict-20261214-120000-ABCDEFG", {"(unknown name #99) (conflict 2026-12-14 12.00.00 ABCDEFG)"}},
      {"25abc", {"25abc"}}, // not the name of 25
      {".iv_list", {".iv_list"}},
      {".sync-conflict-20261214-120000-ABCDEFG.iv_list", {".sync-conflict-20261214-120000-ABCDEFG.iv_list"}},
  };
  EXPECT_EQ(listing(names, storage.root()), expected);
  for (const auto& [stored, shown] : expected) {
    SCOPED_TRACE(stored);
    // Each shown name, passed back to find, must reach its stored item. The list and its copy are
    // reported Reserved instead.
    const StoragePath found = names.find(storage.under(fs::path(shown.front()).u16string()));
    if (stored.find("iv_list") != std::string::npos) {
      EXPECT_EQ(found.outcome, StoragePath::Outcome::Reserved); // listed, then hidden by the listing
    } else {
      EXPECT_EQ(found.path, storage.under(fs::path(stored).u16string()));
    }
  }
  // A raw stored form is no name of the drive: the item is reached by the name it is shown as.
  EXPECT_TRUE(names.find(storage.under(u"7.sync-conflict-20261214-120000-ABCDEFG")).missing());
}

TEST(SyncedListing, ANameTwoDevicesNumberedApartShowsOnceItselfAndOnceMarked) {
  StorageFolder storage;
  // Two records give "same.txt" both 10 and 20. Folder 1 then holds items for both numbers, folder
  // 2 only for 10.
  storage.writeIvList(concat({recordFor(10, "same.txt"), recordFor(20, "same.txt")}));
  fs::create_directory(storage.path() / "1");
  fs::create_directory(storage.path() / "2");
  writeFile(storage.path() / "1" / "10", Bytes(8, 1));
  writeFile(storage.path() / "1" / "20", Bytes(8, 2));
  writeFile(storage.path() / "2" / "10", Bytes(8, 3));
  // Appended after those records. Numbers 1 and 2 name the folders made above, so paths under
  // "both" and "only ten" reach them.
  storage.appendIvList(concat({recordFor(1, "both"), recordFor(2, "only ten")}));
  PathEncryptor names(storage.settings());
  EXPECT_EQ(names.numbersOf("same.txt"), (std::vector<std::uint32_t>{20, 10})) << "the later record's number first";
  EXPECT_EQ(names.namesWithSeveralNumbers(), 1u);

  const std::u16string both = storage.under(u"1");
  EXPECT_EQ(listing(names, both), (std::map<std::string, std::vector<std::string>>{{"10", {"same (conflict #10).txt"}},
                                                                                   {"20", {"same.txt"}}}));
  // The unmarked name reaches 20, the later record's number; 10 is reached only through its marked
  // name.
  EXPECT_EQ(names.find(storage.under(u"both\\same.txt")).path, storage.under(u"1\\20"));
  EXPECT_EQ(names.find(storage.under(u"both\\same (conflict #10).txt")).path, storage.under(u"1\\10"));
  // Where only the other number's item is, the name reaches it unmarked.
  EXPECT_EQ(listing(names, storage.under(u"2")),
            (std::map<std::string, std::vector<std::string>>{{"10", {"same.txt"}}}));
  EXPECT_EQ(names.find(storage.under(u"only ten\\same.txt")).path, storage.under(u"2\\10"));
  // Which item the name reaches depends on the folder's items: not to be kept by a cache.
  EXPECT_FALSE(names.find(storage.under(u"both\\same.txt")).lasting);
  // The folder's own name depends on no sibling items, so its result may be kept.
  EXPECT_TRUE(names.find(storage.under(u"both")).lasting);
}

TEST(SyncedListing, ANumberTwoDevicesGaveTwoNamesShowsEachNameMarked) {
  StorageFolder storage;
  storage.writeIvList(recordFor(5, "mine"));
  // The list gives number 5 the name "mine" and the copy gives it "theirs". The merge keeps both
  // records for 5 rather than drawing a new number.
  writeFile(storage.path() / ".sync-conflict-20261214-120000-ABCDEFG.iv_list", recordFor(5, "theirs"));
  writeFile(storage.path() / "5", Bytes(8, 0));
  PathEncryptor names(storage.settings());
  EXPECT_EQ(names.numberConflicts(), std::vector<std::uint32_t>{5});
  const auto shown = listing(names, storage.root());
  ASSERT_TRUE(shown.contains("5"));
  EXPECT_EQ(std::set<std::string>(shown.at("5").begin(), shown.at("5").end()),
            (std::set<std::string>{"mine (number conflict #5)", "theirs (number conflict #5)"}));
  // Each of the four names, plain or marked, reaches the same stored item "5".
  for (const char16_t* name : {u"mine", u"theirs", u"mine (number conflict #5)", u"theirs (number conflict #5)"}) {
    EXPECT_EQ(names.find(storage.under(name)).path, storage.under(u"5"));
  }
  // Nothing renumbered: both records are in the list, the copy's after the list's own.
  EXPECT_EQ(storage.readIvList(), concat({recordFor(5, "mine"), recordFor(5, "theirs")}));
}

TEST(SyncedListing, ANumberWithTwoNamesIsFoundAgainFromTheMergedList) {
  StorageFolder storage;
  // The list already holds both records for 5, as a merge leaves it, with no copy left to merge.
  storage.writeIvList(concat({recordFor(5, "mine"), recordFor(5, "theirs")}));
  PathEncryptor again(storage.settings());
  EXPECT_EQ(again.numberConflicts(), std::vector<std::uint32_t>{5}) << "found again from the list alone";
}

TEST(RandomNumbers, NewNamesDrawDistinctNumbersInTheRange) {
  StorageFolder storage;
  NameStoreSettings settings = storage.settings();
  std::set<std::uint32_t> numbers;
  {
    settings.randomNumbers = true;
    PathEncryptor names(settings);
    // initialise runs here before the first encodeOne draws a number.
    names.initialise();
    for (int i = 0; i < 200; ++i) {
      // The stored name encodeOne returns is the number in decimal, so stoul reads it back.
      const auto number = static_cast<std::uint32_t>(std::stoul(names.encodeOne("name " + std::to_string(i))));
      EXPECT_GE(number, nameNumbers::randomLow);
      EXPECT_LE(number, nameNumbers::randomHigh);
      numbers.insert(number);
    }
    // All 200 draws are distinct. lastNumber is the highest number drawn, not the last one drawn.
    EXPECT_EQ(numbers.size(), 200u);
    EXPECT_EQ(names.lastNumber(), *numbers.rbegin());
  }
  // Reloaded without random numbering, the next name is the highest + 1, still ten digits.
  settings.randomNumbers = false;
  PathEncryptor names(settings);
  // The count of 201 is the 200 random names plus this sequential one.
  EXPECT_EQ(names.encodeOne("sequential"), std::to_string(*numbers.rbegin() + 1));
  EXPECT_EQ(names.numberCount(), 201u);
}

TEST(RenumberItem, AConflictCopyBecomesAnOrdinaryItemOnlyWhereUnambiguous) {
  StorageFolder storage;
  storage.writeIvList(recordFor(7, "report.pdf"));
  const std::string copy = "7 (Laptop's conflicted copy 2026-12-14)";
  writeFile(storage.path() / "7", Bytes(8, 1));
  writeFile(storage.path() / copy, Bytes(8, 2));
  const std::string shown = "report (conflict 2026-12-14 Laptop).pdf";
  {
    NameStoreSettings settings = storage.settings();
    settings.readOnly = true;
    PathEncryptor looking(settings);
    // A read-only store refuses the rename and leaves the copy in place.
    EXPECT_FALSE(looking.renumberItem(storage.root(), fs::path(copy).u16string(), shown));
    EXPECT_TRUE(fs::exists(storage.path() / copy));
  }
  PathEncryptor names(storage.settings());
  // The name of the item itself already has an item here: nothing is renamed onto it.
  EXPECT_FALSE(names.renumberItem(storage.root(), fs::path(copy).u16string(), "report.pdf"));
  EXPECT_TRUE(fs::exists(storage.path() / copy));

  // Renumbering under the shown name gives the copy a fresh number and moves it there, with its
  // own 8 bytes of 2s.
  ASSERT_TRUE(names.renumberItem(storage.root(), fs::path(copy).u16string(), shown));
  const auto number = names.numberOf(shown);
  ASSERT_TRUE(number.has_value());
  EXPECT_FALSE(fs::exists(storage.path() / copy));
  // Item 7 is untouched, the conflict copy's name is gone, and the new number lists under the
  // conflict-labelled name.
  EXPECT_EQ(listing(names, storage.root()),
            (std::map<std::string, std::vector<std::string>>{
                {".iv_list", {".iv_list"}}, {"7", {"report.pdf"}}, {std::to_string(*number), {shown}}}));
  std::ifstream in(storage.path() / std::to_string(*number), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), Bytes(8, 2));
}

} // namespace
} // namespace norvex::daemon
