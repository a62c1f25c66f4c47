// The translating half of PathEncryptor: whole paths, single components and the name cipher.
#define OPENSSL_SUPPRESS_DEPRECATED // the test swaps in a failing random method
#include "names/path_encryptor.h"
#include "storage_fixture.h"
#include "support/log_capture.h"

#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <memory>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::LogCapture;
using test::StorageFolder;
using Severity = log::Severity;

// A storage folder with a mounted (created) `.iv_list` and its encryptor.
struct Volume {
  // Members are built in declaration order, so the folder exists before its settings are taken and
  // the encryptor is made from those settings.
  explicit Volume(const std::string& leafName = "storage", EncryptionMethod method = EncryptionMethod::AES_CTR_256,
                  const std::string& keyText = test::key256Text)
      : storage(leafName), settings(storage.settings(method, keyText)),
        names(std::make_unique<PathEncryptor>(settings)) {
    // initialise creates the empty list in a fresh folder; without it no list is loaded.
    names->initialise();
  }
  StorageFolder storage;
  NameStoreSettings settings;
  // Held by pointer so a test can destroy the encryptor, and so release the folder, before opening
  // a second one on the same settings.
  std::unique_ptr<PathEncryptor> names;
};

// Counts records by hopping from header to header: each step adds the 52-byte header and the
// length stored in it.
std::size_t recordCount(const Bytes& ivList) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < ivList.size(); ++count) {
    offset += 52 + test::recordHeaderAt(ivList, offset).length;
  }
  return count;
}

TEST(NameCodec, SameNameGetsTheSameNumberInEveryFolder) {
  Volume volume;
  PathEncryptor& names = *volume.names;
  const auto& storage = volume.storage;

  // Each component gets its own number: Documents takes 1 and report.txt takes 2, with one record
  // each.
  EXPECT_EQ(names.encode(storage.under(u"Documents\\report.txt")), storage.under(u"1\\2"));
  EXPECT_EQ(recordCount(storage.readIvList()), 2u);
  // Archive is new and takes 3, but report.txt already has 2, so only one record is added.
  EXPECT_EQ(names.encode(storage.under(u"Archive\\report.txt")), storage.under(u"3\\2"));
  EXPECT_EQ(recordCount(storage.readIvList()), 3u);

  EXPECT_EQ(names.decode(storage.under(u"1\\2")), storage.under(u"Documents\\report.txt"));
  EXPECT_EQ(names.decode(storage.under(u"3\\2")), storage.under(u"Archive\\report.txt"));

  // The numbers survive a restart.
  volume.names.reset();
  // The first encryptor was released above; a second holder of the same storage folder is refused,
  // so the restart can only come after it.
  PathEncryptor restarted(volume.settings);
  EXPECT_EQ(restarted.decode(storage.under(u"3\\2")), storage.under(u"Archive\\report.txt"));
  // A known name is found in the reloaded list and keeps its number.
  EXPECT_EQ(restarted.encode(storage.under(u"Documents")), storage.under(u"1"));
}

TEST(NameCodec, PathShapes) {
  Volume volume;
  PathEncryptor& names = *volume.names;
  const std::u16string root = volume.storage.root();
  struct Case {
    std::u16string path;
    std::u16string encoded;
  };
  const Case cases[] = {
      {root + u"\\\\Documents\\\\report.txt\\", root + u"\\1\\2"}, // repeated and trailing separators
      {u"Documents\\report.txt", u"1\\2"},                         // no root: relative outcome
      {root + u"\\\\\\", root},                                    // only backslashes
      {u"\\\\", u""},
      {root, root},
      {root + u"\\a/b", root + u"\\3"}, // a forward slash is part of the name
  };
  // The cases share one volume and run in order: Documents and report.txt take 1 and 2 in the
  // first case, so a/b takes 3 later.
  for (const auto& c : cases) {
    EXPECT_EQ(names.encode(c.path), c.encoded);
  }
  // Decoding gives the name back with its forward slash inside one component.
  EXPECT_EQ(names.decode(root + u"\\3"), root + u"\\a/b");
}

TEST(NameCodec, UntranslatableStoredNamesPassThroughAndAreLogged) {
  Volume volume;
  PathEncryptor& names = *volume.names;
  // Numbers 1 to 12 exist so that a stored name with leading digits 12 finds a record, while 99
  // finds none.
  for (int i = 1; i <= 12; ++i) {
    names.encodeOne("name " + std::to_string(i));
  }
  const std::u16string root = volume.storage.root();
  struct Case {
    std::u16string stored;
    std::u16string decoded;
    std::string problem; // the exception text logged; empty when none
  };
  const Case cases[] = {
      {u"abc", u"abc", "invalid stoul argument"},
      {u"99", u"99", "PathEncryptor::decode Failed to find: 99"},
      {u"99999999999", u"99999999999", "stoul argument out of range"},
      {u"12abc", u"name 12", ""},
  };
  // A stored name that cannot be read as a number, or whose number has no record, is returned
  // unchanged and logged; 12abc reads as 12 and decodes with no log line.
  for (const auto& c : cases) {
    LogCapture logs(Severity::debug);
    EXPECT_EQ(names.decode(root + u"\\" + c.stored), root + u"\\" + c.decoded);
    if (c.problem.empty()) {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      // The stored names here are ASCII, so copying each UTF-16 unit into a char gives the text.
      const std::string stored(c.stored.begin(), c.stored.end());
      // Each problem is logged twice: at info with only the exception text, and at debug with the
      // stored name too, with no space after the colon.
      EXPECT_TRUE(logs.contains(Severity::info, "PathEncryptor::process problem with name: " + c.problem));
      EXPECT_TRUE(
          logs.contains(Severity::debug, "PathEncryptor::process problem with name:" + stored + " " + c.problem));
      ASSERT_FALSE(logs.lines().empty());
      EXPECT_EQ(logs.lines().front().tag(), "norvex::daemon::PathEncryptor::process");
    }
  }
}

TEST(NameCodec, StoredNameThatIsNotTextPassesThrough) {
  StorageFolder storage;
  const test::Iv iv{};
  storage.writeIvList(test::referenceRecord(1, "\x80 not text", iv, test::expectedNameKey(test::key256Text)));
  const NameStoreSettings settings = storage.settings();
  PathEncryptor names(settings);
  LogCapture logs;
  // The decrypted name begins with a lone 0x80 byte, which cannot start UTF-8, so the conversion
  // fails and the stored number passes through.
  EXPECT_EQ(names.decode(storage.under(u"1")), storage.under(u"1"));
  EXPECT_TRUE(logs.contains(Severity::info, "PathEncryptor::process problem with name: bad conversion"));
}

TEST(NameCodec, MarkersKeepTheLastComponentPlain) {
  struct Case {
    std::u16string relative;
    std::u16string encoded;
  };
  const Case cases[] = {
      {u"dir\\~$$memo.docx", u"1\\~$$memo.docx"},
      {u"dir\\*", u"1\\2"},                        // a star is an ordinary character of a name, not a marker
      {u"qt_temp.Ab12\\file.txt", u"1\\file.txt"}, // the marker is in the folder name
      {u"dir\\probe.arventatest", u"1\\probe.arventatest"},
      {u"dir\\~$memo.docx", u"1\\2"},
      {u"~$$\\dir\\file", u"1\\2\\file"}, // anywhere in the path, only the last stays plain
      {u"*\\dir\\file", u"1\\2\\3"},
  };
  // A fresh volume per case, so every case numbers from 1. When a marker is anywhere, the folders
  // are still numbered and only the last component stays plain.
  for (const auto& c : cases) {
    Volume volume;
    EXPECT_EQ(volume.names->encode(volume.storage.under(c.relative)), volume.storage.under(c.encoded));
  }
}

TEST(NameCodec, MarkerInTheStorageRootMakesEveryPathSpecial) {
  Volume volume("qt_temp.store");
  const auto& storage = volume.storage;
  // The folder name carries a marker, so every path under it keeps its last component plain while
  // its folders are numbered.
  EXPECT_EQ(volume.names->encode(storage.under(u"Documents\\report.txt")), storage.under(u"1\\report.txt"));
  EXPECT_EQ(volume.names->decode(storage.under(u"1\\report.txt")), storage.under(u"Documents\\report.txt"));
}

TEST(NameCodec, DirectoryMarkersAndTheListItselfPassThrough) {
  Volume volume;
  const auto& storage = volume.storage;
  for (auto* names : {u".", u"..", u".iv_list"}) {
    const std::u16string path = storage.under(names);
    EXPECT_EQ(volume.names->encode(path), path);
    EXPECT_EQ(volume.names->decode(path), path);
  }
  EXPECT_EQ(volume.names->encode(storage.under(u"Documents\\..\\.")), storage.under(u"1\\..\\."));
  // The list holds one 52-byte header plus the 9 bytes of Documents, since the encrypted name
  // keeps the plain name's length.
  EXPECT_EQ(storage.readIvList().size(), 52u + 9); // only "Documents" was numbered
}

TEST(NameCodec, NamesDifferingInCaseGetDifferentNumbers) {
  Volume volume;
  EXPECT_EQ(volume.names->encodeOne("Report.txt"), "1");
  // Names are told apart by their exact bytes, so names differing only in case get separate
  // numbers.
  EXPECT_EQ(volume.names->encodeOne("report.txt"), "2");
  EXPECT_EQ(volume.names->decodeOne("1"), "Report.txt");
}

TEST(NameCodec, NameKeyIsTheStrictKeyAndDoubledFor128BitVolumes) {
  struct Case {
    EncryptionMethod method;
    std::string keyText;
  };
  const Case cases[] = {
      {EncryptionMethod::AES_CTR_256, test::key256Text},
      {EncryptionMethod::AES_CTR_128, test::key128Text},
  };
  for (const auto& c : cases) {
    Volume volume("storage", c.method, c.keyText);
    const std::string name = "Quarterly figures.xlsx";
    ASSERT_EQ(volume.names->encodeOne(name), "1");
    const Bytes file = volume.storage.readIvList();
    // The IV is random, so it is taken from the written header; with it the whole record must
    // equal the reference built from the expected name key.
    const auto header = test::recordHeaderAt(file, 0);
    EXPECT_EQ(file, test::referenceRecord(1, name, header.iv, test::expectedNameKey(c.keyText)));
  }
}

TEST(NameCodec, CharactersOutsideTheBasicPlaneRoundTripInTheirSixByteForm) {
  Volume volume;
  const std::u16string name = u"\U0001F600 smile.txt";
  const std::u16string encoded = volume.names->encode(volume.storage.under(name));
  // A character outside the basic plane still makes one component and round-trips through encode
  // and decode.
  EXPECT_EQ(encoded, volume.storage.under(u"1"));
  EXPECT_EQ(volume.names->decode(encoded), volume.storage.under(name));

  const std::string sixByteForm = "\xed\xa0\xbd\xed\xb8\x80 smile.txt";
  // decodeOne returns the stored six-byte form, and the reference record shows that this same form
  // was encrypted into the list.
  EXPECT_EQ(volume.names->decodeOne("1"), sixByteForm);
  const Bytes file = volume.storage.readIvList();
  EXPECT_EQ(file, test::referenceRecord(1, sixByteForm, test::recordHeaderAt(file, 0).iv,
                                        test::expectedNameKey(test::key256Text)));
}

TEST(NameCodec, EncryptingTwiceGivesTheNameBack) {
  Volume volume;
  const NameIv iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes name = test::bytesOf("A name longer than two cipher blocks, to cross them");
  const Bytes encrypted = volume.names->encryptName(name, iv);
  // With the same IV both ways, the encrypted bytes differ from the name but keep its length, and
  // decryption restores it across the cipher block boundaries.
  EXPECT_NE(encrypted, name);
  EXPECT_EQ(encrypted.size(), name.size());
  EXPECT_EQ(volume.names->decryptName(encrypted, iv), name);
}

TEST(NameCodec, TraceLinesOfANewAndAKnownName) {
  Volume volume;
  LogCapture logs;
  volume.names->encode(volume.storage.under(u"a"));
  volume.names->encode(volume.storage.under(u"a"));
  const std::string root = volume.storage.path().string();
  const auto lines = logs.messages(Severity::verbose);
  // A new name logs five verbose lines (encode, new number, store, stored number, encoded) and a
  // known one three (encode, found number, encoded).
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "encode: " + root + "\\a");
  EXPECT_EQ(lines[1].rfind("new number: 1 checksum: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" path: a iv: "), std::string::npos) << lines[1]; // "path: " follows the checksum's space
  EXPECT_NE(lines[1].find(" encrypted: "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "PathEncryptor::storeNameEncryptionData nameNumber:1");
  EXPECT_EQ(lines[3].rfind("Stored number: 1 checksum: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "encoded: " + root + "\\1");
  EXPECT_EQ(lines[5], "encode: " + root + "\\a");
  EXPECT_EQ(lines[6], "for name: a found number: 1");
  EXPECT_EQ(lines[7], "encoded: " + root + "\\1");
  EXPECT_EQ(logs.lines()[6].tag(), "norvex::daemon::PathEncryptor::encodeOne");
  EXPECT_EQ(logs.lines()[2].tag(), "norvex::daemon::PathEncryptor::storeNameEncryptionData");
}

// Returns 0, which RAND_bytes reports as failure; used for both the bytes and the pseudo-random
// bytes slots.
int failingBytes(unsigned char*, int) { return 0; }
int failingStatus() { return 0; }

// Makes every RAND_bytes call of the process fail while it lives.
class FailingRandom {
public:
  // The method is process-wide, so the previous one is saved and put back by the destructor; the
  // object must live across every call meant to fail.
  FailingRandom() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&method_); }
  ~FailingRandom() { RAND_set_rand_method(previous_); }

private:
  const RAND_METHOD* previous_;
  // The slots in order are seed, bytes, cleanup, add, pseudo-random bytes and status; only the
  // generating and status slots are set, all to failing functions.
  RAND_METHOD method_{nullptr, failingBytes, nullptr, nullptr, failingBytes, failingStatus};
};

TEST(NameCodec, FailedRandomGeneratorNumbersNoName) {
  Volume volume;
  volume.names->encodeOne("known");
  const Bytes before = volume.storage.readIvList();
  LogCapture logs;
  {
    FailingRandom failing;
    // A new name needs a fresh IV, so the failing generator makes encodeOne throw.
    EXPECT_THROW(volume.names->encodeOne("new"), std::runtime_error);
    // A known name needs no IV and still translates; a new one passes through as it is.
    EXPECT_EQ(volume.names->encode(volume.storage.under(u"known\\new")), volume.storage.under(u"1\\new"));
  }
  EXPECT_TRUE(logs.contains(Severity::info, "PathEncryptor::process problem with name: "
                                            "PathEncryptor::encode RAND_bytes failed for new"));
  // The failure leaves the list, the last number and the checksum table as they were, so number 2
  // is still free for the next new name.
  EXPECT_EQ(volume.storage.readIvList(), before);
  EXPECT_EQ(volume.names->lastNumber(), 1u);
  EXPECT_EQ(volume.names->checksumCount(), 1u);
  EXPECT_EQ(volume.names->encodeOne("new"), "2");
}

} // namespace
} // namespace norvex::daemon
