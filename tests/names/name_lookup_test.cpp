// PathEncryptor's find and create: a lookup never numbers or writes; only a name coming into being
// is numbered, never onto a stored item, and the name store's own files stay out of reach.
#define OPENSSL_SUPPRESS_DEPRECATED // the test swaps in a failing random method
#include "names/path_encryptor.h"
#include "names/stored_number_walk.h"
#include "storage_fixture.h"

#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::StorageFolder;
using Outcome = StoragePath::Outcome;

// The members are built in declaration order, so storage exists before settings reads it, and
// settings exists before names uses it. initialise starts an empty list.
struct Volume {
  Volume() : settings(storage.settings()), names(settings) { names.initialise(); }
  StorageFolder storage;
  NameStoreSettings settings;
  PathEncryptor names;
};

TEST(NameLookup, FindNeitherNumbersNorWrites) {
  Volume volume;
  const auto& storage = volume.storage;
  ASSERT_EQ(volume.names.create(storage.under(u"Docs")).path, storage.under(u"1"));
  const Bytes list = storage.readIvList();

  struct Case {
    std::u16string relative;
    Outcome outcome;
    std::u16string path; // relative to the storage root, when translated
  };
  // Reserved covers the root's .iv_list, its damaged and merged siblings, conflict copies in both
  // naming styles, and anything below them. A conflict-style name of an ordinary file is simply
  // unknown, and ".iv_list" inside a folder is an ordinary name.
  const Case cases[] = {
      {u"Docs", Outcome::Translated, u"1"},
      {u"Docs\\missing.txt", Outcome::NameUnknown, u""},
      {u"missing", Outcome::NameUnknown, u""},
      {u"missing\\x\\y", Outcome::FolderUnknown, u""},
      {u"a*b", Outcome::NameUnknown, u""},
      {u".iv_list", Outcome::Reserved, u""},
      {u".iv_list.damaged-20260101T000000Z", Outcome::Reserved, u""},
      {u".iv_list.merged-20261214T120000Z", Outcome::Reserved, u""},
      {u".sync-conflict-20261214-120000-ABCDEFG.iv_list", Outcome::Reserved, u""},
      {u".iv_list (Laptop's conflicted copy 2026-12-14)", Outcome::Reserved, u""},
      {u".iv_list.damaged-20260101T000000Z (conflicted copy 2026-12-14 120000)", Outcome::Reserved, u""},
      {u"notes (Laptop's conflicted copy 2026-12-14)", Outcome::NameUnknown, u""},
      {u".iv_list\\inside", Outcome::Reserved, u""},
      {u"Docs\\.iv_list", Outcome::Translated, u"1\\.iv_list"}, // only the root's list is the store
      {u"Docs\\~$$lock.docx", Outcome::Translated, u"1\\~$$lock.docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.relative.begin(), c.relative.end()));
    const StoragePath found = volume.names.find(storage.under(c.relative));
    EXPECT_EQ(found.outcome, c.outcome);
    EXPECT_EQ(found.path, c.path.empty() ? u"" : storage.under(c.path));
  }
  // None of the lookups above wrote to the list or took a number.
  EXPECT_EQ(storage.readIvList(), list);
  EXPECT_EQ(volume.names.numberCount(), 1u);
  EXPECT_EQ(volume.names.lastNumber(), 1u);
}

TEST(NameLookup, CreateNumbersOnlyTheLastNameAndOnlyInAnExistingFolder) {
  Volume volume;
  const auto& storage = volume.storage;
  auto& names = volume.names;

  // A name whose parent folder is not known to the store is refused before any number is taken.
  EXPECT_EQ(names.create(storage.under(u"Missing\\new.txt")).outcome, Outcome::FolderUnknown);
  EXPECT_EQ(names.create(storage.under(u"Docs")).path, storage.under(u"1"));
  // "Docs" has a number but no folder in storage yet: nothing to make an item in.
  EXPECT_EQ(names.create(storage.under(u"Docs\\new.txt")).outcome, Outcome::FolderUnknown);
  const Bytes oneRecord = storage.readIvList();
  EXPECT_EQ(names.numberCount(), 1u);

  // Only once folder "1" exists in storage can "new.txt" be numbered in it.
  std::filesystem::create_directory(storage.path() / "1");
  EXPECT_EQ(names.create(storage.under(u"Docs\\new.txt")).path, storage.under(u"1\\2"));
  EXPECT_GT(storage.readIvList().size(), oneRecord.size());
  const Bytes twoRecords = storage.readIvList();
  // The second create finds the existing record, so the list does not grow.
  EXPECT_EQ(names.create(storage.under(u"Docs\\new.txt")).path, storage.under(u"1\\2")); // known: no record
  EXPECT_EQ(names.create(storage.under(u".iv_list")).outcome, Outcome::Reserved);
  EXPECT_EQ(storage.readIvList(), twoRecords);
}

TEST(NameLookup, NewNumbersSkipStoredItemsWithoutARecord) {
  Volume volume; // an empty list, as after the old one was lost
  const auto& storage = volume.storage;
  std::filesystem::create_directory(storage.path() / "1"); // was "Docs"
  std::ofstream(storage.path() / "2") << "was a file";
  // Stored items 1, 2 and 1\4 exist with no records; 4 sits below folder 1.
  std::filesystem::create_directory(storage.path() / "1" / "4");
  // A listing of the folder shows 4 as a stored number without a record.
  EXPECT_EQ(volume.names.decode(storage.under(u"1\\4")), storage.under(u"1\\4"));

  // Numbers 1 and 2 are skipped, which gives 3. Then 4 is skipped because of 1\4, which gives 5.
  EXPECT_EQ(volume.names.create(storage.under(u"new.txt")).path, storage.under(u"3"));
  EXPECT_EQ(volume.names.create(storage.under(u"other.txt")).path, storage.under(u"5"));
  EXPECT_EQ(volume.names.lastNumber(), 5u);
}

// Without a list, numbers may be in use anywhere in the tree, not only where a name is made.
TEST(NameLookup, AfterTheListIsLostNumbersInUseAnywhereAreSkipped) {
  StorageFolder storage;
  // The numbers in use are 1, 2 and 7, at any depth. "012" and "4294967296" do not count, so the
  // five names get 3, 4, 5, 6 and 8.
  std::filesystem::create_directories(storage.path() / "1" / "2" / "7");
  std::ofstream(storage.path() / "1" / "012") << "not a number's exact form";
  std::ofstream(storage.path() / "1" / "4294967296") << "beyond any number";
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);
  std::vector<std::string> given;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    given.push_back(names.encodeOne(name));
  }
  EXPECT_EQ(given, (std::vector<std::string>{"3", "4", "5", "6", "8"}));
}

TEST(NameLookup, OnlyTheExactDecimalFormIsAStoredNumber) {
  struct Row {
    std::u16string name;
    bool number;
    std::uint32_t value;
  };
  // Only plain digits count, with no sign and no leading zero except "0" itself, and the value
  // must fit in 32 bits (at most 4294967295).
  const Row rows[] = {{u"0", true, 0},           {u"12", true, 12},  {u"4294967295", true, 4294967295u},
                      {u"4294967296", false, 0}, {u"012", false, 0}, {u"+1", false, 0},
                      {u"1a", false, 0},         {u"", false, 0},    {u"99999999999", false, 0}};
  for (const auto& row : rows) {
    std::uint32_t value = 0;
    EXPECT_EQ(exactStoredNumber(row.name, value), row.number) << std::string(row.name.begin(), row.name.end());
    if (row.number) {
      EXPECT_EQ(value, row.value);
    }
  }
}

TEST(NameLookup, OldPlainNamesWithAStarStayReachable) {
  Volume volume;
  const auto& storage = volume.storage;
  std::filesystem::create_directory(storage.path() / "old*folder");

  // An existing folder whose name contains a star is found under its plain name, unchanged.
  EXPECT_EQ(volume.names.find(storage.under(u"old*folder")).path, storage.under(u"old*folder"));
  // Names made inside it are numbered. Numbers are shared across the tree, so "new*folder" then
  // gets 2.
  EXPECT_EQ(volume.names.create(storage.under(u"old*folder\\in*side")).path, storage.under(u"old*folder\\1"));
  EXPECT_EQ(volume.names.decode(storage.under(u"old*folder\\1")), storage.under(u"old*folder\\in*side"));
  EXPECT_EQ(volume.names.create(storage.under(u"new*folder")).path, storage.under(u"2"));
}

// RAND_bytes treats a return of 0 as failure, so every draw of random bytes fails.
int failingBytes(unsigned char*, int) { return 0; }
int failingStatus() { return 0; }

TEST(NameLookup, NameThatCannotBeNumberedIsRefusedNotLeftPlain) {
  Volume volume;
  const Bytes before = volume.storage.readIvList();
  const RAND_METHOD* previous = RAND_get_rand_method();
  // In RAND_METHOD order: seed, bytes, cleanup, add, pseudorand, status.
  RAND_METHOD failing{nullptr, failingBytes, nullptr, nullptr, failingBytes, failingStatus};
  RAND_set_rand_method(&failing);
  const StoragePath path = volume.names.create(volume.storage.under(u"new"));
  // The previous method is restored straight after the one call, so later code draws random bytes
  // normally.
  RAND_set_rand_method(previous);
  // Without random bytes, create refuses the name and writes no record.
  EXPECT_EQ(path.outcome, Outcome::Refused);
  EXPECT_EQ(volume.storage.readIvList(), before);
}

} // namespace
} // namespace norvex::daemon
