/*
 * Exercises EncryptedFile over an in-memory storage file, where logical offset N lives at storage
 * offset N plus the 8-byte IV header, encrypted with the CTR keystream for offset N. Reads,
 * writes, truncation and size all take logical offsets. The fixture keeps one MemoryFileState that
 * each MemoryFile it hands out works on, so a test can inspect stored bytes, recorded reads and
 * writes and flushes, or inject failures after opening. store() lays down a storage file as the
 * format does, and open() builds the file from the fixture's factory. Expected bytes come from the
 * reference cipher rather than from the engine under test.
 */
#include "crypto/encrypted_file.h"

#include "memory_file.h"
#include "reference_cipher.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::MemoryFile;
using test::MemoryFileState;

// A 32-byte key, as AES_CTR_256 requires; the factory throws for any other length.
const Bytes key = test::patternBytes(32, 21);
// Prefix of the log tags the file logs under; the method name is appended, as in fileTag +
// "write".
const std::string fileTag = "norvex::daemon::EncryptedFile::";

class EncryptedFileTest : public ::testing::Test {
protected:
  // A storage file holding `plain` under a fixed IV, stored as the format prescribes.
  void store(const Bytes& plain) {
    // The IV itself is the 8-byte header at storage offset 0.
    state.bytes = iv;
    const Bytes stored = test::xorBytes(plain, test::referenceKeystream(key, iv, 0, plain.size()));
    state.bytes.insert(state.bytes.end(), stored.begin(), stored.end());
  }
  // Each call builds a new MemoryFile over the same state, so a test can change the state after
  // opening and the file sees it.
  EncryptedFile open() { return EncryptedFile(factory, std::make_unique<MemoryFile>(state)); }

  AesEncryptorFactory factory{key, EncryptionMethod::AES_CTR_256};
  const Bytes iv = test::fromHex("0123456789abcdef");
  MemoryFileState state;
};

TEST_F(EncryptedFileTest, NewFileIsItsHeaderThenTheEncryptedBytes) {
  auto file = open();
  EXPECT_EQ(file.size(), 0u);
  const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(file.write(plain.data(), plain.size(), 0), 5u);
  // The 8 header bytes written at the open plus the 5 data bytes.
  ASSERT_EQ(state.bytes.size(), 13u);
  // A new file gets a random IV, so the expected keystream comes from the header actually stored
  // rather than from the fixture's iv.
  const Bytes header(state.bytes.begin(), state.bytes.begin() + 8);
  EXPECT_EQ(Bytes(state.bytes.begin() + 8, state.bytes.end()),
            test::xorBytes(plain, test::referenceKeystream(key, header, 0, 5)));
  EXPECT_EQ(file.size(), 5u);
}

TEST_F(EncryptedFileTest, SizeIsZeroForAStorageFileWithOnlyAHeader) {
  state.bytes = iv;
  EXPECT_EQ(open().size(), 0u);
}

// A size the storage cannot tell is an error, not 0: taken for 0, a write past it filled the whole
// file with zeros and a truncation that shortens it did nothing, each reported as success.
TEST_F(EncryptedFileTest, AnUnknownStorageSizeIsAnError) {
  store(test::patternBytes(100, 3));
  auto file = open();
  state.unknownSize = true;
  EXPECT_THROW(file.size(), WindowsSysCall);
}

TEST_F(EncryptedFileTest, ReadsInChunksAtTheirOwnOffsets) {
  const Bytes plain = test::patternBytes(250'000, 5);
  store(plain);
  auto file = open();
  state.reads.clear(); // the header read of the open
  Bytes out(200'000);
  ASSERT_EQ(file.read(out.data(), out.size(), 0), 200'000u);
  EXPECT_EQ(out, Bytes(plain.begin(), plain.begin() + 200'000));
  // Reads go in chunks of at most 65,536 bytes, each at its logical offset plus the 8-byte header:
  // 8, 65,544 and 131,080, then the remaining 200,000 − 3 × 65,536 = 3,392 bytes at 196,616.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {65'536, 8}, {65'536, 65'544}, {65'536, 131'080}, {3'392, 196'616}};
  ASSERT_EQ(state.reads.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(state.reads[i].length, expected[i].first) << i;
    EXPECT_EQ(state.reads[i].offset, expected[i].second) << i;
  }
}

TEST_F(EncryptedFileTest, ReadsStopAtTheEndOfTheFile) {
  const Bytes plain = test::patternBytes(40, 6);
  store(plain);
  auto file = open();
  Bytes out(100, 0);
  EXPECT_EQ(file.read(out.data(), 100, 0), 40u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), plain);
  EXPECT_EQ(file.read(out.data(), 10, 36), 4u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(plain.begin() + 36, plain.end()));
  // At or past the end of the file a read returns 0 rather than failing, even far beyond it.
  EXPECT_EQ(file.read(out.data(), 10, 40), 0u);
  EXPECT_EQ(file.read(out.data(), 10, 5'000), 0u);
}

TEST_F(EncryptedFileTest, WriteInTheMiddleChangesOnlyItsOwnStorageBytes) {
  store(test::patternBytes(100'000, 7));
  const Bytes before = state.bytes;
  auto file = open();
  const Bytes patch = test::patternBytes(10, 8);
  ASSERT_EQ(file.write(patch.data(), patch.size(), 70'000), 10u);
  ASSERT_EQ(state.bytes.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Only storage bytes 70,008 to 70,017, logical 70,000 to 70,009 shifted by the header, may
    // change; re-encrypting whole blocks or more would alter neighbours.
    if (i < 70'008 || i > 70'017) {
      ASSERT_EQ(state.bytes[i], before[i]) << "storage byte " << i;
    }
  }
  EXPECT_EQ(Bytes(state.bytes.begin() + 70'008, state.bytes.begin() + 70'018),
            test::xorBytes(patch, test::referenceKeystream(key, iv, 70'000, 10)));
}

TEST_F(EncryptedFileTest, UnalignedTransfersInSequenceMatchTheFormat) {
  state.bytes = iv;
  auto file = open();
  const Bytes plain = test::patternBytes(200'000, 9);
  // Consecutive writes of odd sizes, then a rewrite of an earlier range, then reads.
  const std::pair<std::size_t, std::size_t> writes[] = {{0, 12'345}, {12'345, 150'000}, {162'345, 37'655}, {5, 70'001}};
  for (const auto& [at, length] : writes) {
    ASSERT_EQ(file.write(plain.data() + at, length, at), length);
  }
  // The writes must leave exactly what one encryption of the whole plaintext under the fixture's
  // IV would store.
  Bytes expectedStorage = iv;
  const Bytes stored = test::xorBytes(plain, test::referenceKeystream(key, iv, 0, plain.size()));
  expectedStorage.insert(expectedStorage.end(), stored.begin(), stored.end());
  EXPECT_EQ(state.bytes, expectedStorage);

  Bytes out(plain.size());
  // The read is split at 99,999 so its second half also starts mid-block.
  ASSERT_EQ(file.read(out.data(), 99'999, 0), 99'999u);
  ASSERT_EQ(file.read(out.data() + 99'999, 100'001, 99'999), 100'001u);
  EXPECT_EQ(out, plain);
}

TEST_F(EncryptedFileTest, TruncateKeepsTheHeader) {
  store(test::patternBytes(1'000, 10));
  auto file = open();
  file.truncate(0);
  // Truncating to 0 keeps the 8-byte IV, so later data still uses the same keystream.
  EXPECT_EQ(state.bytes, iv);
  EXPECT_EQ(file.size(), 0u);
  file.truncate(2'000);
  // The new length is counted in logical bytes: 2,000 of data plus the 8-byte header.
  EXPECT_EQ(state.bytes.size(), 2'008u);
  EXPECT_EQ(Bytes(state.bytes.begin(), state.bytes.begin() + 8), iv);
}

TEST_F(EncryptedFileTest, TwoNewFilesStoreTheSamePlaintextDifferently) {
  MemoryFileState other;
  auto first = open();
  EncryptedFile second(factory, std::make_unique<MemoryFile>(other));
  const Bytes plain = test::patternBytes(64, 11);
  first.write(plain.data(), plain.size(), 0);
  second.write(plain.data(), plain.size(), 0);
  // Each new file gets its own random IV, so the same plaintext encrypts differently; only the
  // bytes after the header are compared.
  EXPECT_NE(Bytes(state.bytes.begin() + 8, state.bytes.end()), Bytes(other.bytes.begin() + 8, other.bytes.end()));
}

TEST_F(EncryptedFileTest, StorageThatAcceptsFewerBytesGivesAShortCount) {
  state.bytes = iv;
  auto file = open();
  const Bytes plain = test::patternBytes(100'000, 12);
  // The storage takes at most 1,000 bytes per write; the count returned is what reached storage,
  // not what was asked.
  state.writeLimit = 1'000;
  EXPECT_EQ(file.write(plain.data(), plain.size(), 0), 1'000u);
  state.writeLimit = 0;
  EXPECT_EQ(file.write(plain.data(), plain.size(), 0), 0u);
}

TEST_F(EncryptedFileTest, CipherFailureEndsTheTransferWithAShortCount) {
  // The GCM engine refuses unaligned starts, which is a cipher failure seen from here.
  AesEncryptorFactory gcm(key, EncryptionMethod::AES_GCM_256);
  // An existing 40-byte file, so the open reads a header instead of writing one.
  state.bytes = Bytes(40, 3);
  EncryptedFile file(gcm, std::make_unique<MemoryFile>(state));
  test::LogCapture logs;
  Bytes data(20, 1);
  EXPECT_EQ(file.write(data.data(), data.size(), 8), 0u);
  // A failed encryption writes nothing to storage.
  EXPECT_EQ(state.bytes, Bytes(40, 3));
  EXPECT_TRUE(logs.contains(log::Severity::info, fileTag + "write", "Encryption failed!"));
  EXPECT_TRUE(logs.contains(log::Severity::verbose, fileTag + "write", "Wrote 0 bytes"));
  // Reads stop the same way, but the failure is logged as a warning rather than at info.
  EXPECT_EQ(file.read(data.data(), data.size(), 8), 0u);
  EXPECT_TRUE(logs.contains(log::Severity::warning, fileTag + "read", "Decryption failed!"));
}

TEST_F(EncryptedFileTest, ErrorsOfTheStorageAndTheEnginePassThrough) {
  store(test::patternBytes(100, 13));
  auto file = open();
  Bytes buffer(10);
  state.failReads = true;
  try {
    file.read(buffer.data(), buffer.size(), 0);
    ADD_FAILURE() << "no exception";
  } catch (const WindowsSysCall& e) {
    // The storage failure arrives as WindowsSysCall with the call's text and error code unchanged.
    EXPECT_STREQ(e.what(), "Read from file");
    EXPECT_EQ(e.errorCode, 5u);
  }
  state.failWrites = true;
  EXPECT_THROW(file.write(buffer.data(), buffer.size(), 0), WindowsSysCall);

  // A header that could not be read leaves a refusing engine: transfers throw.
  MemoryFileState unreadable;
  unreadable.bytes = Bytes(30, 1);
  unreadable.failReads = true;
  // The header read fails during construction; reads are allowed again before the transfers, so
  // the throws below come from the refusing engine, not from storage.
  EncryptedFile refused(factory, std::make_unique<MemoryFile>(unreadable));
  unreadable.failReads = false;
  EXPECT_THROW(refused.read(buffer.data(), buffer.size(), 0), std::runtime_error);
  EXPECT_THROW(refused.write(buffer.data(), buffer.size(), 0), std::runtime_error);
}

TEST_F(EncryptedFileTest, OffsetThatWouldWrapIntoTheHeaderIsRefused) {
  store(test::patternBytes(100, 14));
  const Bytes before = state.bytes;
  auto file = open();
  Bytes data(4, 0);
  // Logical offset 2^64 − 8 plus the 8-byte header wraps to storage offset 0, the IV, so the file
  // must refuse it rather than write over the header.
  EXPECT_THROW(file.write(data.data(), data.size(), ~0ULL - 7), std::invalid_argument);
  EXPECT_THROW(file.read(data.data(), data.size(), ~0ULL - 7), std::invalid_argument);
  // 2^64 − 4 plus 8 wraps to a storage length of 4, which would cut into the header.
  EXPECT_THROW(file.truncate(~0ULL - 3), std::invalid_argument);
  // None of the refused calls changed storage.
  EXPECT_EQ(state.bytes, before);
}

TEST_F(EncryptedFileTest, ClosingTheFileClosesTheStorage) {
  { auto file = open(); }
  // Destroying the EncryptedFile closes the storage it owns.
  EXPECT_TRUE(state.closed);
}

} // namespace
} // namespace norvex::daemon
