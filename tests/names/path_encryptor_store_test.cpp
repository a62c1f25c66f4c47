// The `.iv_list` half of PathEncryptor: loading, creation at mount, appends, damage and the lock.
#include "names/iv_list_file.h"
#include "names/key_refused.h"
#include "names/name_list_scan.h"
#include "names/path_encryptor.h"
#include "storage_fixture.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::Iv;
using test::LogCapture;
using test::StorageFolder;
using Severity = log::Severity;

// The name key the encryptor is expected to derive from the 256-bit test key; reference records
// built with it are what a genuine list holds.
const Bytes nameKey = test::expectedNameKey(test::key256Text);

// IV bytes count up from seed: ivOf(3) is 03 04 through 0e, as the loaded trace line below shows.
Iv ivOf(std::uint8_t seed) {
  Iv iv;
  for (std::size_t i = 0; i < iv.size(); ++i) {
    iv[i] = static_cast<std::uint8_t>(seed + i);
  }
  return iv;
}

// Each record's IV is seeded with its own number, so records with different numbers get different
// IVs and the same inputs always give the same bytes.
Bytes recordFor(std::uint32_t number, const std::string& name) {
  return test::referenceRecord(number, name, ivOf(static_cast<std::uint8_t>(number)), nameKey);
}

// Bytes as the trace lines show them, built with printf rather than the code under test.
std::string traceText(const Bytes& bytes) {
  std::string text;
  for (const auto byte : bytes) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%x ", byte);
    text += buffer;
  }
  return text;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(NameStore, FreshFolderGetsItsListAtMountAndNumbersFromOne) {
  StorageFolder storage;
  const NameStoreSettings settings = storage.settings();
  LogCapture logs;
  PathEncryptor names(settings);

  // Constructing on a folder with no list logs the failed open and never logs that the load
  // finished; nothing is created until initialise.
  EXPECT_FALSE(names.ivListLoaded());
  EXPECT_FALSE(std::filesystem::exists(storage.ivList()));
  const std::string root = storage.path().string();
  EXPECT_TRUE(logs.contains(Severity::info, "PathEncryptor::loadNameEncryptionData started"));
  EXPECT_TRUE(logs.contains(Severity::info,
                            "Could not open the IVs file in " + root + " possibly no files in the encrypted safe"));
  EXPECT_FALSE(logs.contains(Severity::info, "PathEncryptor::loadNameEncryptionData finished"));

  // initialise writes an empty list and marks it loaded.
  names.initialise();
  EXPECT_TRUE(names.ivListLoaded());
  ASSERT_TRUE(std::filesystem::exists(storage.ivList()));
  EXPECT_EQ(std::filesystem::file_size(storage.ivList()), 0u);
  EXPECT_TRUE(logs.contains(Severity::info, "Created a new IVs file: " + root + "\\.iv_list"));

  logs.clear();
  // Three junk bytes show whether the second initialise rewrites or truncates the list.
  storage.writeIvList(Bytes{1, 2, 3}); // a second initialise must not touch the file
  names.initialise();
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(std::filesystem::file_size(storage.ivList()), 3u);

  // The list is emptied again so the first new name is appended to a clean file, numbered from 1.
  storage.writeIvList({});
  EXPECT_EQ(names.encodeOne("first"), "1");
}

TEST(NameStore, LoadsRecordsIntoTheTables) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t lastNumber;
    std::size_t entries;
    std::string nextStoredName;
  };
  const Case cases[] = {
      {"empty list", {}, 0, 0, "1"},
      {"numbers 3, 9, 4", concat({recordFor(3, "three"), recordFor(9, "nine"), recordFor(4, "four")}), 9, 3, "10"},
      {"the same record twice", concat({recordFor(5, "five"), recordFor(5, "five")}), 5, 1, "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageFolder storage;
    storage.writeIvList(c.file);
    const NameStoreSettings settings = storage.settings();
    PathEncryptor names(settings);
    EXPECT_TRUE(names.ivListLoaded());
    // lastNumber is the largest number loaded, not the count: 3, 9 and 4 give 9, and the next name
    // takes 10. A record read twice fills one entry in each table.
    EXPECT_EQ(names.lastNumber(), c.lastNumber);
    EXPECT_EQ(names.checksumCount(), c.entries);
    EXPECT_EQ(names.numberCount(), c.entries);
    EXPECT_EQ(names.encodeOne("a new name"), c.nextStoredName);
  }
}

TEST(NameStore, LoadedRecordsDecodeAndKeepTheirNumbers) {
  StorageFolder storage;
  storage.writeIvList(concat({recordFor(3, "three"), recordFor(9, "nine"), recordFor(4, "four")}));
  const NameStoreSettings settings = storage.settings();
  LogCapture logs;
  PathEncryptor names(settings);

  EXPECT_EQ(names.decodeOne("9"), "nine");
  EXPECT_EQ(names.decodeOne("4"), "four");
  EXPECT_EQ(names.encodeOne("three"), "3");
  // Three headers plus the 5, 4 and 4 name bytes of three, nine and four: a known name appends
  // nothing.
  EXPECT_EQ(std::filesystem::file_size(storage.ivList()), 3 * 52u + 5 + 4 + 4); // nothing appended
  const Bytes record = recordFor(3, "three");
  // The load traces each record with its checksum (bytes 4 to 35), its IV and its encrypted name
  // (from 52), in the byteText format.
  EXPECT_TRUE(logs.contains(
      Severity::verbose,
      "Loaded number: 3 checksum: " + traceText(Bytes(record.begin() + 4, record.begin() + 36)) +
          " iv: 3 4 5 6 7 8 9 a b c d e  encrypted: " + traceText(Bytes(record.begin() + 52, record.end()))));
}

TEST(NameStore, LaterRecordForTheSameNumberReplacesTheEarlier) {
  StorageFolder storage;
  storage.writeIvList(concat({recordFor(5, "old"), recordFor(5, "new")}));
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);
  // Records are applied in file order, so the later record for 5 wins and the number still has one
  // entry.
  EXPECT_EQ(names.decodeOne("5"), "new");
  EXPECT_EQ(names.numberCount(), 1u);
}

TEST(NameStore, NewNameAppendsOneWholeRecord) {
  StorageFolder storage;
  storage.writeIvList(recordFor(1, "one"));
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);

  const std::string name = "h\xc3\xa9ll"; // five UTF-8 bytes
  ASSERT_EQ(names.encodeOne(name), "2");
  const Bytes file = storage.readIvList();
  // The new record is 52 + 5 = 57 bytes, after the first one.
  ASSERT_EQ(file.size(), recordFor(1, "one").size() + 57);
  const std::size_t offset = recordFor(1, "one").size();
  const auto header = test::recordHeaderAt(file, offset);
  // The IV is random, so it is read from the appended header; the rest must match the reference
  // byte for byte.
  EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end()),
            test::referenceRecord(2, name, header.iv, nameKey));
}

TEST(NameStore, NamesAppendedInARowFollowEachOtherWhole) {
  StorageFolder storage;
  storage.writeIvList(recordFor(1, "one"));
  const NameStoreSettings settings = storage.settings();
  const std::vector<std::string> names = {"two", "three", "a longer fourth name"};
  {
    PathEncryptor store(settings);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Numbers continue from 2 in the order the names are appended.
      ASSERT_EQ(store.encodeOne(names[i]), std::to_string(i + 2));
    }
  }
  const Bytes file = storage.readIvList();
  std::size_t offset = recordFor(1, "one").size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto header = test::recordHeaderAt(file, offset);
    const Bytes expected = test::referenceRecord(static_cast<std::uint32_t>(i + 2), names[i], header.iv, nameKey);
    ASSERT_LE(offset + expected.size(), file.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                    file.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())),
              expected)
        << names[i];
    // Each record must start exactly where the previous one ended, and the last must end with the
    // file.
    offset += expected.size();
  }
  EXPECT_EQ(offset, file.size());
  // The encryptor above is gone, so a new one may take the folder, and it must read all four
  // records.
  PathEncryptor restarted(settings);
  EXPECT_EQ(restarted.decodeOne("4"), "a longer fourth name");
}

// The `.iv_list.damaged-*` files beside the list, with their contents.
std::map<std::string, Bytes> keptAside(const StorageFolder& storage) {
  std::map<std::string, Bytes> kept;
  for (const auto& item : std::filesystem::directory_iterator(storage.path())) {
    const std::string name = item.path().filename().string();
    if (name.starts_with(".iv_list.damaged-")) {
      std::ifstream in(item.path(), std::ios::binary);
      kept[name] = Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return kept;
}

// Overwrites the length field at 48 to 51, low byte first, leaving the name bytes as they were.
Bytes withLength(Bytes record, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    record[48 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return record;
}

TEST(NameStore, DamagedTailIsKeptAsideThenCutSoLaterAppendsSurviveARestart) {
  const Bytes good = concat({recordFor(1, "one"), recordFor(2, "two")});
  const Bytes third = recordFor(3, "three");
  struct Case {
    const char* what;
    Bytes tail;
  };
  // Each tail is the start of a third record, or a copy with a false length, after two sound ones;
  // it must be reported, copied aside and cut off.
  const Case cases[] = {
      {"three bytes of a number", Bytes(third.begin(), third.begin() + 3)},
      {"header cut inside the checksum", Bytes(third.begin(), third.begin() + 30)},
      {"name cut short", Bytes(third.begin(), third.end() - 1)},
      {"length larger than the rest of the file", withLength(third, 1000)},
      {"largest possible length", withLength(third, 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageFolder storage;
    storage.writeIvList(concat({good, c.tail}));
    const NameStoreSettings settings = storage.settings();
    {
      LogCapture logs;
      PathEncryptor names(settings);
      EXPECT_TRUE(names.ivListLoaded());
      EXPECT_EQ(names.lastNumber(), 2u);
      EXPECT_EQ(names.decodeOne("2"), "two");
      // The warning gives the damaged byte range, from the end of the good records to the end of
      // the file.
      EXPECT_TRUE(logs.contains(Severity::warning, "Damaged record in the IVs file " + storage.path().string() +
                                                       "\\.iv_list: bytes " + std::to_string(good.size()) + " to " +
                                                       std::to_string(good.size() + c.tail.size()) +
                                                       " hold no record that can be read"));
      EXPECT_TRUE(logs.contains(Severity::info, "PathEncryptor::loadNameEncryptionData finished"));
      const auto kept = keptAside(storage);
      ASSERT_EQ(kept.size(), 1u);
      // The kept-aside copy is exactly the tail, and the list itself is cut back to the good
      // records.
      EXPECT_EQ(kept.begin()->second, c.tail);
      EXPECT_EQ(storage.readIvList(), good);
      // The new name takes 3 and is appended where the tail was, so it lands in a chain that a
      // restart can follow.
      EXPECT_EQ(names.encodeOne("after the crash"), "3");
    }
    LogCapture logs;
    PathEncryptor restarted(settings);
    // The cut list reads cleanly: no warning on restart, and the record written after the crash is
    // found.
    EXPECT_FALSE(logs.mentions(Severity::warning, "Damaged record"));
    EXPECT_EQ(restarted.lastNumber(), 3u);
    EXPECT_EQ(restarted.decodeOne("3"), "after the crash");
    EXPECT_EQ(restarted.decodeOne("1"), "one");
  }
}

// One damaged length field in the middle of five records costs that record only: the scan finds
// the next genuine record wherever the damaged length would have put the reader.
TEST(NameStore, DamagedRecordInTheMiddleLosesOnlyItself) {
  const Bytes r1 = recordFor(1, "first name");
  const Bytes r2 = recordFor(2, "second name");
  const Bytes rest = concat({recordFor(3, "third"), recordFor(4, "fourth name here"), recordFor(5, "fifth")});
  // The true name length of record 2; each case changes it so the chain from record 2 no longer
  // lands on record 3.
  const std::uint32_t length = static_cast<std::uint32_t>(r2.size() - 52);
  struct Case {
    const char* what;
    std::uint32_t damagedLength;
  };
  const Case cases[] = {
      {"one longer", length + 1},
      {"one shorter", length - 1},
      {"reaching into record 4", length + 70},
      {"zero", 0},
      {"high byte flipped", length ^ 0x80000000u},
      {"longer than the file", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageFolder storage;
    const Bytes damaged = withLength(r2, c.damagedLength);
    const Bytes file = concat({r1, damaged, rest});
    storage.writeIvList(file);
    const NameStoreSettings settings = storage.settings();
    {
      PathEncryptor names(settings);
      EXPECT_EQ(names.decodeOne("1"), "first name");
      // Record 2 is given up, so decoding its number throws, while 1 and 3 to 5 are found around
      // it.
      EXPECT_THROW(names.decodeOne("2"), std::runtime_error);
      EXPECT_EQ(names.decodeOne("3"), "third");
      EXPECT_EQ(names.decodeOne("4"), "fourth name here");
      EXPECT_EQ(names.decodeOne("5"), "fifth");
      EXPECT_EQ(names.lastNumber(), 5u);
      const auto kept = keptAside(storage);
      ASSERT_EQ(kept.size(), 1u);
      // The kept-aside copy runs from record 2 to the end of the file, not only record 2, and the
      // list is rewritten as record 1 followed by 3, 4 and 5.
      EXPECT_EQ(kept.begin()->second, Bytes(file.begin() + static_cast<std::ptrdiff_t>(r1.size()), file.end()));
      EXPECT_EQ(storage.readIvList(), concat({r1, rest})); // mended to its genuine records
    }
    PathEncryptor restarted(settings);
    EXPECT_EQ(restarted.decodeOne("4"), "fourth name here");
    // The mended list loads with no damage, so no second copy is made.
    EXPECT_EQ(keptAside(storage).size(), 1u); // a mended list needs nothing more kept
  }
}

// A record whose name does not hash to its checksum is damage too, even with a sound length.
TEST(NameStore, RecordThatIsNotGenuineIsSkipped) {
  StorageFolder storage;
  Bytes forged = recordFor(2, "forged");
  // Flipping a bit of the encrypted name changes the decrypted name, which then fails its checksum
  // though the length is sound.
  forged[52] ^= 1; // one bit of the encrypted name
  storage.writeIvList(concat({recordFor(1, "one"), forged, recordFor(3, "three")}));
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);
  EXPECT_EQ(names.decodeOne("3"), "three");
  EXPECT_THROW(names.decodeOne("2"), std::runtime_error);
  EXPECT_EQ(keptAside(storage).size(), 1u);
}

TEST(NameStore, KeptAsideNamesCarryTheUtcTime) {
  // The stamp is the UTC time of a count of seconds since the epoch, written as date digits, T,
  // time digits and Z, with no separators.
  EXPECT_EQ(ivListFile::utcStamp(0), "19700101T000000Z");
  EXPECT_EQ(ivListFile::utcStamp(1797129901), "20261213T024501Z");
}

// Lets the test process write at most `limit` bytes into any file; a write across the limit is
// cut short and the next one fails, as on a full disk.
class FileSizeLimit {
public:
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // process; the old handler and limit are saved for the destructor.
  explicit FileSizeLimit(rlim_t limit) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(NameStore, ShortWriteLeavesNoPartialRecord) {
  StorageFolder storage;
  const Bytes first = recordFor(1, "one");
  storage.writeIvList(first);
  const NameStoreSettings settings = storage.settings();
  {
    PathEncryptor names(settings);
    LogCapture logs;
    {
      FileSizeLimit limit(first.size() + 20); // room for 20 bytes of a 62-byte record
      // Refused rather than half-made: a name the list does not hold would be lost at the next
      // start, with whatever was stored under it.
      EXPECT_THROW(names.encodeOne("refused name"), std::runtime_error);
    }
    // The refusal is logged as an error, and the file keeps only the first record, with no partial
    // bytes behind it.
    EXPECT_TRUE(logs.mentions(Severity::error, "Could not append the record of a new name to the IVs file"));
    EXPECT_EQ(std::filesystem::file_size(storage.ivList()), first.size());
    // Neither table keeps the refused name, so number 2 goes to the next name and survives the
    // restart.
    EXPECT_EQ(names.numberCount(), 1u) << "no table keeps the refused name";
    EXPECT_EQ(names.checksumCount(), 1u);
    EXPECT_EQ(names.encodeOne("kept name"), "2");
  }
  PathEncryptor restarted(settings);
  EXPECT_EQ(restarted.decodeOne("2"), "kept name");
  EXPECT_EQ(restarted.decodeOne("1"), "one");
}

// Anything but a regular file where the list belongs stops the load: going on would number names
// afresh over stored items.
TEST(NameStore, ListThatIsNotAFileStopsTheLoad) {
  StorageFolder storage;
  // With a folder where the list belongs, the constructor must throw and leave the folder
  // untouched.
  std::filesystem::create_directory(storage.ivList()); // a folder where the file should be
  const NameStoreSettings settings = storage.settings();
  // The message uses the native path with a forward slash, unlike the backslash in the log lines.
  EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { PathEncryptor names(settings); }),
            "The IVs file " + storage.path().string() + "/.iv_list is a folder, not a regular file");
  EXPECT_TRUE(std::filesystem::is_directory(storage.ivList()));
}

// Without its records the list would hand out numbers that stored names already carry, and
// the next load would give those files other names: the encryptor refuses to start instead.
TEST(NameStore, ListThatCannotBeReadStopsTheLoad) {
  // The child process must switch to an unprivileged user id, which only root can do.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to drop to another user in a child process";
  }
  StorageFolder storage;
  const NameStoreSettings settings = storage.settings();
  {
    PathEncryptor first(settings);
    first.initialise();
    ASSERT_EQ(first.encodeOne("stored"), "1");
  }
  // The folder and its parent are opened to all so the other user can reach the list; the list
  // itself gets write bits only, so it exists but cannot be read.
  std::filesystem::permissions(storage.path(), std::filesystem::perms::all);
  std::filesystem::permissions(storage.path().parent_path(), std::filesystem::perms::all);
  std::filesystem::permissions(storage.ivList(),
                               std::filesystem::perms::owner_write | std::filesystem::perms::others_write);
  // EXPECT_EXIT runs the block in a child process, so the user switch does not reach the test
  // process. Exit 0 means the constructor threw, 1 that it loaded and 2 that setuid failed.
  EXPECT_EXIT(
      {
        if (setuid(65534) != 0) {
          std::_Exit(2);
        }
        try {
          PathEncryptor names(settings);
        } catch (const std::runtime_error&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(NameStore, SecondHolderOfTheStorageFolderIsRefused) {
  StorageFolder storage;
  const NameStoreSettings settings = storage.settings();
  auto first = std::make_unique<PathEncryptor>(settings);
  // While the first encryptor lives, a second on the same folder throws with the folder path in
  // its message.
  const std::string message = test::thrownMessage<std::runtime_error>([&] { PathEncryptor second(settings); });
  EXPECT_NE(message.find(storage.path().string()), std::string::npos) << message;
  first.reset();
  EXPECT_NO_THROW(PathEncryptor again(settings));
  // The lock leaves no entry in the folder listing, and without initialise no list is created
  // either.
  EXPECT_TRUE(std::filesystem::is_empty(storage.path())); // no lock file in the root listing
}

TEST(NameStore, MissingStorageFolderIsWarnedAboutButNotFatal) {
  StorageFolder storage;
  NameStoreSettings settings = storage.settings();
  // The appended suffix names a folder that does not exist; the constructor only warns and leaves
  // the list unloaded.
  settings.storage += u"-missing";
  LogCapture logs;
  PathEncryptor names(settings);
  EXPECT_FALSE(names.ivListLoaded());
  ASSERT_FALSE(logs.messages(Severity::warning).empty());
  // The first warning begins with the folder path, followed by the reason.
  EXPECT_EQ(logs.messages(Severity::warning)
                .front()
                .rfind("Could not lock the storage folder " + storage.path().string() + "-missing: ", 0),
            0u);
}

TEST(NameStore, NumbersNeverWrapRound) {
  StorageFolder storage;
  storage.writeIvList(concat({recordFor(1, "one"), recordFor(0xFFFFFFFF, "last")}));
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);
  // The last number is 0xFFFFFFFF, so no number is left for a new name and encodeOne throws.
  EXPECT_THROW(names.encodeOne("new"), std::runtime_error);
  // The name stays plain rather than taking number 0 and then 1, which already names a file.
  EXPECT_EQ(names.encode(storage.under(u"one\\new")), storage.under(u"1\\new"));
  EXPECT_EQ(names.decodeOne("1"), "one");
  // Two headers plus the 3 and 4 bytes of one and last: nothing was appended.
  EXPECT_EQ(storage.readIvList().size(), 2 * 52u + 3 + 4);
}

TEST(NameStore, KeyIsCheckedBeforeAnythingIsRead) {
  struct Case {
    EncryptionMethod method;
    std::string keyText;
    const char* message;
  };
  // A key of the other method's length, any key with no method, or a key with a non-hex character
  // is refused.
  const Case cases[] = {
      {EncryptionMethod::AES_CTR_256, test::key128Text, "PathEncryptor: incorrect key length"},
      {EncryptionMethod::AES_CTR_128, test::key256Text, "PathEncryptor: incorrect key length"},
      {EncryptionMethod::None, "", "PathEncryptor: incorrect key length"},
      {EncryptionMethod::AES_CTR_256, std::string(63, '0') + "g", "Encryption key contains non-hexadecimal character"},
  };
  for (const auto& c : cases) {
    StorageFolder storage;
    storage.writeIvList(recordFor(1, "one"));
    const NameStoreSettings settings = storage.settings(c.method, c.keyText);
    LogCapture logs;
    EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { PathEncryptor names(settings); }), c.message)
        << "key " << c.keyText;
    // The key is checked first, so the load never logs that it started.
    EXPECT_FALSE(logs.contains(Severity::info, "PathEncryptor::loadNameEncryptionData started"));
  }
}

// Every file of the storage folder with its bytes: "nothing written" compares two of these.
std::map<std::string, Bytes> folderBytes(const StorageFolder& storage) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(storage.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

Bytes manyRecords(std::uint32_t count) {
  Bytes list;
  for (std::uint32_t number = 1; number <= count; ++number) {
    // Numbers 1 to count in order, each with a name carrying its number, as "name 17" for 17.
    const Bytes record = recordFor(number, "name " + std::to_string(number));
    list.insert(list.end(), record.begin(), record.end());
  }
  return list;
}

Bytes forged(Bytes record) {
  record[52] ^= 1; // one bit of the encrypted name
  return record;
}

TEST(NameStore, WrongKeyIsRefusedBeforeAnythingIsWritten) {
  std::string wrongKey = test::key256Text;
  // Changing one hex digit gives a key of the right length and form that still differs.
  wrongKey[5] = wrongKey[5] == '0' ? '1' : '0'; // one hex digit changed
  // The cases cover a clean list, a long one, a cut tail, a broken front length, and a list large
  // enough to be sampled rather than searched whole.
  const struct {
    const char* what;
    Bytes list;
  } cases[] = {
      {"one record", recordFor(1, "one")},
      {"many records", manyRecords(200)},
      {"records and a cut tail", concat({manyRecords(3), Bytes(7, 0x01)})},
      {"a damaged front", concat({withLength(recordFor(1, "one"), 0xFFFFFFFF), manyRecords(5)})},
      {"a list too long to search whole", manyRecords(2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageFolder storage;
    storage.writeIvList(c.list);
    const auto before = folderBytes(storage);
    LogCapture logs;
    EXPECT_EQ(test::thrownMessage<KeyRefusedError>(
                  [&] { PathEncryptor names(storage.settings(EncryptionMethod::AES_CTR_256, wrongKey)); }),
              "The key does not open this storage folder");
    // The refused key leaves every file as it was, byte for byte: no kept-aside copy, no cut and
    // no damage warning.
    EXPECT_EQ(folderBytes(storage), before);
    EXPECT_FALSE(logs.mentions(Severity::warning, "Damaged record"));
  }
}

// Whoever can write the storage folder cannot lock the right key out by spoiling the records the
// check looks at first: sixteen bytes flipped in any one of them (its length among them, which
// sends the chain of records astray), in a list searched whole and in one sampled, or a byte in
// each of a sampled list's samples, still let it in.
TEST(NameStore, RightKeyOpensAListWithSixteenBytesFlippedInAnySampledRecord) {
  for (const std::uint32_t count : {30U, 2000U}) {
    const Bytes list = manyRecords(count);
    // The chain of an undamaged list gives one offset per record.
    const std::vector<std::size_t> offsets = chainedRecordOffsets(list);
    ASSERT_EQ(offsets.size(), count);
    if (count > keySampleSize) { // a smaller list is all sample: every record damaged is no list at all
      SCOPED_TRACE(std::to_string(count) + " records, a name byte of every sampled one");
      Bytes damaged = list;
      // Offset 52 in a record is the first encrypted name byte, so each sampled record fails its
      // checksum.
      for (const std::size_t index : sampleIndices(offsets.size(), keySampleSize)) {
        damaged[offsets[index] + 52] ^= 1;
      }
      StorageFolder storage;
      storage.writeIvList(damaged);
      // A temporary encryptor is built and dropped at once; its construction only has to not
      // throw.
      EXPECT_NO_THROW(PathEncryptor(storage.settings()));
    }
    for (const std::size_t index : sampleIndices(offsets.size(), keySampleSize)) {
      SCOPED_TRACE(std::to_string(count) + " records, record " + std::to_string(index));
      Bytes damaged = list;
      // The record's full size, header plus name length, read from the undamaged list.
      const std::size_t size = nameRecord::recordSize(readNameRecord(list, offsets[index])->encrypted.size());
      for (std::size_t i = 0; i < 16; ++i) {
        // i * (size - 1) / 15 spreads 16 positions from 0 to size - 1. For record 1, of 52 + 6 =
        // 58 bytes, they run 0, 3, 7 and on to 57, and position 49 falls in the length field at 48
        // to 51.
        damaged[offsets[index] + i * (size - 1) / 15] ^= 0xFF; // from the first byte to the last, the length too
      }
      StorageFolder storage;
      storage.writeIvList(damaged);
      EXPECT_NO_THROW(PathEncryptor(storage.settings()));
    }
  }
}

TEST(NameStore, RightKeyOpensAListWhoseSampleIsPartlyDamaged) {
  const Bytes middle = manyRecords(30);
  const struct {
    const char* what;
    Bytes list;
  } cases[] = {
      {"first and last forged", concat({forged(recordFor(100, "first")), middle, forged(recordFor(101, "last"))})},
      {"front length broken", concat({withLength(recordFor(100, "first"), 0xFFFFFFFF), middle})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageFolder storage;
    storage.writeIvList(c.list);
    LogCapture logs;
    PathEncryptor names(storage.settings());
    // A record in the middle still decodes, while the damage is reported and kept aside.
    EXPECT_EQ(names.decodeOne("17"), "name 17");
    EXPECT_TRUE(logs.mentions(Severity::warning, "Damaged record"));
    EXPECT_EQ(keptAside(storage).size(), 1u);
  }
  // An empty list, or none at all, has nothing to check.
  StorageFolder empty;
  empty.writeIvList({});
  // An empty list, and a folder with none, give the check nothing to compare, so any well-formed
  // key is accepted.
  EXPECT_NO_THROW(PathEncryptor(empty.settings(EncryptionMethod::AES_CTR_256, std::string(64, 'e'))));
  StorageFolder fresh;
  EXPECT_NO_THROW(PathEncryptor(fresh.settings(EncryptionMethod::AES_CTR_256, std::string(64, 'e'))));
}

} // namespace
} // namespace norvex::daemon
