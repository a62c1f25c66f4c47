/*
 * Tests AesEncryptorFactory, which checks the key length against the method, and its
 * buildEncryptor, which reads or creates the IV header at the start of a storage file and returns
 * an engine set up with that IV. A file shorter than the header gets a fresh random IV, written
 * and flushed, while a longer one keeps its leading bytes. A failed header read or write, a short
 * header write or an unknown size gives an engine whose transfers throw plus an info log; a full
 * disk or a failing random source instead throws from the open. buildEncryptorFactory adds
 * decoding of the key text taken from settings.
 */
#include "crypto/encryptor_factory.h"

#include "memory_file.h"
#include "reference_cipher.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::MemoryFile;
using test::MemoryFileState;

const Bytes key128 = test::patternBytes(16, 11);
const Bytes key256 = test::patternBytes(32, 12);
// Log tag of buildEncryptor, under which the tests look for its messages.
const std::string factoryTag = "norvex::daemon::AesEncryptorFactory::buildEncryptor";

// True when `engine` encrypts as the content format says it must under `key` and `iv`.
bool encryptsWith(AESEncryptor& engine, const Bytes& key, const Bytes& iv) {
  // Encrypting zeros yields the raw keystream, and 40 bytes span two whole 16-byte blocks and part
  // of a third, so counter increments are checked too.
  const Bytes zeros(40, 0);
  Bytes out(zeros.size());
  return engine.encrypt(out.data(), zeros.data(), zeros.size(), 0) &&
         out == test::referenceKeystream(key, iv, 0, zeros.size());
}

// True when the engine throws the not-set-up error, which is what buildEncryptor returns when it
// could not establish a header.
bool refuses(AESEncryptor& engine) {
  unsigned char byte = 0;
  return test::thrownMessage<std::runtime_error>([&] { engine.encrypt(&byte, &byte, 1, 0); }) ==
         "Unable to encrypt data - encryptor not set up";
}

TEST(EncryptorFactory, HeaderSizeFollowsTheMethod) {
  // The header is the IV: none without encryption, 8 bytes for both CTR methods and 12 for GCM.
  EXPECT_EQ(AesEncryptorFactory({}, EncryptionMethod::None).headerSize(), 0u);
  EXPECT_EQ(AesEncryptorFactory(key128, EncryptionMethod::AES_CTR_128).headerSize(), 8u);
  EXPECT_EQ(AesEncryptorFactory(key256, EncryptionMethod::AES_CTR_256).headerSize(), 8u);
  EXPECT_EQ(AesEncryptorFactory(key256, EncryptionMethod::AES_GCM_256).headerSize(), 12u);
}

TEST(EncryptorFactory, RejectsAKeyOfTheWrongSize) {
  const struct {
    Bytes key;
    EncryptionMethod method;
    const char* message;
  } cases[] = {
      {key128, EncryptionMethod::AES_CTR_256, "Invalid key size, expected 32 bytes got 16!"},
      {key256, EncryptionMethod::AES_CTR_128, "Invalid key size, expected 16 bytes got 32!"},
      {Bytes(31, 1), EncryptionMethod::AES_GCM_256, "Invalid key size, expected 32 bytes got 31!"},
      {key256, static_cast<EncryptionMethod>(9), "Invalid encryption method"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { AesEncryptorFactory factory(c.key, c.method); }),
              c.message);
  }
}

TEST(EncryptorFactory, NewFileGetsARandomHeaderThatLaterOpensRead) {
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_CTR_256);
  MemoryFileState state;
  {
    MemoryFile file(state);
    auto engine = factory.buildEncryptor(file);
    // A new file gets exactly one write, the 8-byte header at offset 0, followed by one flush.
    ASSERT_EQ(state.bytes.size(), 8u);
    ASSERT_EQ(state.writes.size(), 1u);
    EXPECT_EQ(state.writes[0].offset, 0u);
    EXPECT_EQ(state.flushes, 1);
    EXPECT_NE(state.bytes, Bytes(8, 0));
    EXPECT_TRUE(encryptsWith(*engine, key256, state.bytes));
  }
  // A second open of the same state must read the stored IV back and write nothing.
  const Bytes header = state.bytes;
  state.writes.clear();
  MemoryFile again(state);
  auto engine = factory.buildEncryptor(again);
  EXPECT_TRUE(state.writes.empty());
  EXPECT_EQ(state.bytes, header);
  EXPECT_TRUE(encryptsWith(*engine, key256, header));
}

TEST(EncryptorFactory, HeaderIsReadFromAnExistingFileAndRewrittenOnlyWhenShort) {
  AesEncryptorFactory factory(key128, EncryptionMethod::AES_CTR_128);
  // A 5-byte file is shorter than the header: a new IV is written over it, nothing is cut.
  MemoryFileState shortFile;
  // Five bytes, three short of the 8-byte header.
  shortFile.bytes = Bytes(5, 0xEE);
  MemoryFile five(shortFile);
  auto fresh = factory.buildEncryptor(five);
  // The new IV replaces the five bytes and makes the file exactly 8 long.
  ASSERT_EQ(shortFile.bytes.size(), 8u);
  EXPECT_EQ(shortFile.writes.size(), 1u);
  EXPECT_TRUE(encryptsWith(*fresh, key128, shortFile.bytes));

  // A longer file keeps its first 8 bytes as the IV and is not written.
  MemoryFileState existing;
  // Twenty bytes exceed the header, so the first 8 are taken as the IV as they stand.
  existing.bytes = test::patternBytes(20, 3);
  MemoryFile twenty(existing);
  auto engine = factory.buildEncryptor(twenty);
  EXPECT_TRUE(existing.writes.empty());
  EXPECT_EQ(existing.bytes, test::patternBytes(20, 3));
  EXPECT_TRUE(encryptsWith(*engine, key128, Bytes(existing.bytes.begin(), existing.bytes.begin() + 8)));
}

TEST(EncryptorFactory, TwoNewFilesGetDifferentHeaders) {
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_CTR_256);
  MemoryFileState a, b;
  MemoryFile fileA(a), fileB(b);
  factory.buildEncryptor(fileA);
  factory.buildEncryptor(fileB);
  EXPECT_EQ(a.bytes.size(), 8u);
  // Each new file draws its own IV.
  EXPECT_NE(a.bytes, b.bytes);
}

TEST(EncryptorFactory, GcmMethodUsesATwelveByteHeader) {
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_GCM_256);
  MemoryFileState state;
  MemoryFile file(state);
  auto engine = factory.buildEncryptor(file);
  EXPECT_EQ(state.bytes.size(), 12u);
  // The GCM method builds a GCMEncryptor, and its header is 12 bytes rather than 8.
  EXPECT_NE(dynamic_cast<GCMEncryptor*>(engine.get()), nullptr);
}

TEST(EncryptorFactory, UnusableHeaderGivesARefusingEngine) {
  struct Case {
    const char* name;
    void (*setUp)(MemoryFileState&);
    const char* reason;
    bool headerUntouched;
  };
  // Each case breaks the header step differently; reason is the text logged after "No access to
  // file: ", and headerUntouched says whether storage must be left as it was.
  const Case cases[] = {
      {"read fails",
       [](MemoryFileState& s) {
         s.bytes = Bytes(30, 1);
         s.failReads = true;
       },
       "Read from file", true},
      {"write fails", [](MemoryFileState& s) { s.failWrites = true; }, "Write to file", true},
      {"header written short", [](MemoryFileState& s) { s.writeLimit = 3; }, "IV header not written", false},
      {"size unknown",
       [](MemoryFileState& s) {
         s.bytes = Bytes(30, 1);
         s.unknownSize = true;
       },
       "Size of file unknown", true},
  };
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_CTR_256);
  for (const auto& c : cases) {
    test::LogCapture logs;
    MemoryFileState state;
    c.setUp(state);
    const Bytes before = state.bytes;
    MemoryFile file(state);
    auto engine = factory.buildEncryptor(file);
    // A failure still yields an engine, not null, so the caller gets an object whose transfers
    // throw.
    ASSERT_NE(engine, nullptr) << c.name;
    EXPECT_TRUE(refuses(*engine)) << c.name;
    EXPECT_TRUE(logs.contains(log::Severity::info, factoryTag, std::string("No access to file: ") + c.reason))
        << c.name;
    if (c.headerUntouched) {
      EXPECT_EQ(state.bytes, before) << c.name;
    }
  }
}

TEST(EncryptorFactory, FullDiskFailsTheOpenOfANewFileWithItsError) {
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_CTR_256);
  // Unlike the other write failures, a full disk under either error code is thrown to the caller
  // with its code instead of giving a refusing engine.
  for (const DWORD code : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}) {
    MemoryFileState state;
    state.failWrites = true;
    state.writeError = code;
    MemoryFile file(state);
    try {
      factory.buildEncryptor(file);
      ADD_FAILURE() << "no exception for error " << code;
    } catch (const WindowsSysCall& e) {
      EXPECT_EQ(e.errorCode, code);
    }
    // The failed header write leaves the file empty.
    EXPECT_TRUE(state.bytes.empty());
  }
}

TEST(EncryptorFactory, FailingRandomGeneratorFailsTheOpenWithoutAHeader) {
  // A random source returning 0 reports failure; the open then throws RandomFailure before
  // anything is written, so no header is stored.
  AesEncryptorFactory factory(key256, EncryptionMethod::AES_CTR_256, [](unsigned char*, int) { return 0; });
  MemoryFileState state;
  MemoryFile file(state);
  EXPECT_THROW(factory.buildEncryptor(file), RandomFailure);
  EXPECT_TRUE(state.writes.empty());
  EXPECT_TRUE(state.bytes.empty());
}

TEST(EncryptorFactory, NoMethodGivesARefusingEngineAndTouchesNothing) {
  test::LogCapture logs;
  AesEncryptorFactory factory({}, EncryptionMethod::None);
  MemoryFileState state;
  // Ten existing bytes that must be neither read nor written when no method is set.
  state.bytes = Bytes(10, 4);
  MemoryFile file(state);
  auto engine = factory.buildEncryptor(file);
  EXPECT_TRUE(refuses(*engine));
  EXPECT_TRUE(state.reads.empty());
  EXPECT_TRUE(state.writes.empty());
  EXPECT_TRUE(
      logs.contains(log::Severity::warning, factoryTag, "AesEncryptorFactory::buildEncryptor No encryption set"));
}

TEST(BuildEncryptorFactory, DecodesTheSettingsKeyWithTheContentDigits) {
  // In the content digit table 'a' is 0, so this text is sixteen zero bytes.
  auto factory = buildEncryptorFactory(EncryptionMethod::AES_CTR_128, u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // A factory built from settings has the same 8-byte header for AES_CTR_128 as one built
  // directly.
  EXPECT_EQ(factory->headerSize(), 8u);
  MemoryFileState state;
  MemoryFile file(state);
  auto engine = factory->buildEncryptor(file);
  // The IV to compare against is whatever random header this new file received.
  EXPECT_TRUE(encryptsWith(*engine, Bytes(16, 0), state.bytes));
}

TEST(BuildEncryptorFactory, RejectsUnusableSettings) {
  const struct {
    EncryptionMethod method;
    const char16_t* key;
    const char* message;
  } cases[] = {
      {EncryptionMethod::None, u"00112233445566778899AABBCCDDEEFF", "buildEncryptorFactory: No encryption mode set"},
      {EncryptionMethod::AES_CTR_128, u"0011223344556677889900112233445g",
       "Encryption key contains non-hexadecimal character"},
      {EncryptionMethod::AES_CTR_256, u"00112233445566778899001122334455",
       "Invalid key size, expected 32 bytes got 16!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        test::thrownMessage<std::runtime_error>([&] { static_cast<void>(buildEncryptorFactory(c.method, c.key)); }),
        c.message);
  }
}

} // namespace
} // namespace norvex::daemon
