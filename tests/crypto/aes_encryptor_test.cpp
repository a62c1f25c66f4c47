/*
 * Checks the AES engines against keystreams built independently by the test's reference helpers. A
 * CTREncryptor keeps a running stream position: the counter block is the 8-byte nonce followed by
 * the 64-bit big-endian block index, and a call whose offset equals the position where the last
 * one ended continues the stream, while any other offset restarts it. The tests cover any split of
 * one range into calls, backward and repeated offsets, switching between encrypt and decrypt, and
 * in-place work. GCMEncryptor is checked against counter-mode blocks starting at counter 2, and is
 * expected to refuse an offset that is not block aligned. The constructors must reject wrong
 * methods and key or IV lengths in a fixed order, and NullEncryptor must throw on every transform.
 */
#include "crypto/aes_encryptor.h"

#include "reference_cipher.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::fromHex;
using test::patternBytes;
using test::referenceKeystream;
using test::xorBytes;

// 32 hex digits give 16 bytes for the 128-bit method and 64 give 32 bytes for the 256-bit one. The
// 16-digit nonce is 8 bytes, which leaves 8 bytes of the 16-byte counter block for the block
// index.
const Bytes key128 = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes key256 = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes nonce = fromHex("f0f1f2f3f4f5f6f7");

// Holds a pointer because the keys are namespace-scope constants that outlive every parameterised
// test.
struct MethodCase {
  EncryptionMethod method;
  const Bytes* key;
};

class CtrEngine : public ::testing::TestWithParam<MethodCase> {
protected:
  const Bytes& key() const { return *GetParam().key; }
  // Each call builds a new engine, so no stream position carries over from earlier calls.
  CTREncryptor engine() const { return CTREncryptor(key(), nonce, GetParam().method); }
  // What the storage format says bytes [offset, offset + plain.size()) of a file encrypt to.
  Bytes expected(const Bytes& plain, std::uint64_t offset) const {
    // CTR output is plain XOR keystream, with the keystream taken from the reference helper at the
    // same file offset.
    return xorBytes(plain, referenceKeystream(key(), nonce, offset, plain.size()));
  }
};

INSTANTIATE_TEST_SUITE_P(BothKeySizes, CtrEngine,
                         ::testing::Values(MethodCase{EncryptionMethod::AES_CTR_128, &key128},
                                           MethodCase{EncryptionMethod::AES_CTR_256, &key256}),
                         [](const auto& info) {
                           // Gives the instantiations the readable names Aes128 and Aes256.
                           return info.param.method == EncryptionMethod::AES_CTR_128 ? "Aes128" : "Aes256";
                         });

// 4096 / 16 is block 256, which is 0x100 in the low bytes of the big-endian index. Encrypting 48
// zero bytes there yields exactly the keystream of blocks 256 to 258.
TEST_P(CtrEngine, CounterBlockIsNonceThenBigEndianBlockIndex) {
  // Block index 256 (offset 4096) as OpenSSL sees it when handed the counter block explicitly.
  Bytes counter = nonce;
  const Bytes index256 = fromHex("0000000000000100");
  counter.insert(counter.end(), index256.begin(), index256.end());
  const Bytes zeros(48, 0);
  const Bytes keystream = test::oneShotCtr(key(), counter, zeros);

  CTREncryptor ctr = engine();
  Bytes out(zeros.size());
  ASSERT_TRUE(ctr.encrypt(out.data(), zeros.data(), zeros.size(), 4096));
  EXPECT_EQ(out, keystream);

  // Offset 17: block index 1, one keystream byte skipped.
  Bytes counter1 = nonce;
  const Bytes index1 = fromHex("0000000000000001");
  counter1.insert(counter1.end(), index1.begin(), index1.end());
  // Offset 17 lies in block 1 at byte 1. Its 20 bytes take bytes 1 to 15 of block 1 and bytes 0 to
  // 4 of block 2, so 32 bytes of reference keystream from block 1 cover them.
  const Bytes block1 = test::oneShotCtr(key(), counter1, Bytes(32, 0));
  CTREncryptor fresh = engine();
  Bytes at17(20);
  ASSERT_TRUE(fresh.encrypt(at17.data(), Bytes(20, 0).data(), 20, 17));
  EXPECT_EQ(at17, Bytes(block1.begin() + 1, block1.begin() + 21));
}

TEST_P(CtrEngine, OneCallEqualsTheFormatsKeystream) {
  const Bytes plain = patternBytes(1000);
  CTREncryptor ctr = engine();
  Bytes out(plain.size());
  ASSERT_TRUE(ctr.encrypt(out.data(), plain.data(), plain.size(), 0));
  EXPECT_EQ(out, expected(plain, 0));
}

// The last split starts at 2^36 - 24, which is block 2^32 - 2, byte 8. Its 80 bytes end in block
// 2^32 + 3, so the low 32 bits of the index wrap and carry into the upper half.
TEST_P(CtrEngine, AnySplitGivesTheSameBytes) {
  // Each case: a start offset and the lengths of consecutive calls (the continuation path),
  // some unaligned, some crossing block boundaries, one crossing a 2^32 block-counter carry.
  struct Split {
    std::uint64_t start;
    std::vector<std::size_t> pieces;
  };
  const Split splits[] = {
      {0, {50, 50}},
      {37, {63}},
      {1, {15, 1, 16, 17, 3}},
      {1000, {100, 100}},
      {65536, {65536, 65536, 3392}},
      {(1ULL << 36) - 24, {10, 30, 40}},
  };
  for (const auto& split : splits) {
    std::size_t total = 0;
    for (auto piece : split.pieces) {
      total += piece;
    }
    // The pattern is seeded with the start offset, so each split gets different plaintext.
    const Bytes plain = patternBytes(total, static_cast<unsigned>(split.start));
    const Bytes want = expected(plain, split.start);
    // Decrypting the plaintext must give the same bytes as encrypting it, since both XOR with the
    // same keystream.
    for (const bool encrypt : {true, false}) {
      CTREncryptor ctr = engine();
      Bytes out(total);
      std::size_t done = 0;
      for (auto piece : split.pieces) {
        const auto offset = split.start + done;
        const bool ok = encrypt ? ctr.encrypt(out.data() + done, plain.data() + done, piece, offset)
                                : ctr.decrypt(out.data() + done, plain.data() + done, piece, offset);
        ASSERT_TRUE(ok) << split.start << "+" << done;
        done += piece;
      }
      EXPECT_EQ(out, want) << "start " << split.start << (encrypt ? " encrypt" : " decrypt");
    }
  }
}

TEST_P(CtrEngine, EveryStartInsideTheFirstBlocksMatchesTheKeystream) {
  // Every start offset of the first three blocks, as one call and split at each later point of
  // the first block: a library release that positions the stream differently fails here.
  const Bytes plain = patternBytes(96, 7);
  // Start offsets 0 to 47 cover every byte position in three blocks; `length` is what remains of
  // the 96 bytes.
  for (std::uint64_t start = 0; start < 48; ++start) {
    const std::size_t length = plain.size() - start;
    // The cast to long gives the iterator a signed distance.
    const Bytes slice(plain.begin() + static_cast<long>(start), plain.end());
    const Bytes want = expected(slice, start);
    // split 0 means one call. Otherwise the first call is `split` bytes long and the second
    // continues at exactly the running position, start + split.
    for (std::size_t split = 0; split <= 16; ++split) {
      for (const bool encrypt : {true, false}) {
        CTREncryptor ctr = engine();
        Bytes out(length);
        bool ok = true;
        if (split > 0) {
          ok = encrypt ? ctr.encrypt(out.data(), slice.data(), split, start)
                       : ctr.decrypt(out.data(), slice.data(), split, start);
        }
        ok = ok && (encrypt ? ctr.encrypt(out.data() + split, slice.data() + split, length - split, start + split)
                            : ctr.decrypt(out.data() + split, slice.data() + split, length - split, start + split));
        ASSERT_TRUE(ok) << "start " << start << " split " << split;
        ASSERT_EQ(out, want) << "start " << start << " split " << split << (encrypt ? " encrypt" : " decrypt");
      }
    }
  }
}

// The first decrypt ends with the running position at 8192. Asking for 4096 again is not 8192, so
// the engine must restart at block 256 and produce the same plaintext.
TEST_P(CtrEngine, RepeatedAndBackwardCallsRestartTheStream) {
  const Bytes stored = expected(patternBytes(8192), 0);
  CTREncryptor ctr = engine();
  Bytes first(4096), second(4096);
  // The second call's offset differs from the running position (8192): it must start afresh.
  ASSERT_TRUE(ctr.decrypt(first.data(), stored.data() + 4096, 4096, 4096));
  ASSERT_TRUE(ctr.decrypt(second.data(), stored.data() + 4096, 4096, 4096));
  const Bytes plain = patternBytes(8192);
  EXPECT_EQ(first, Bytes(plain.begin() + 4096, plain.end()));
  EXPECT_EQ(second, first);

  // Offset 0 always restarts, even right after a call that ended there... and a jump backwards.
  Bytes head(100);
  ASSERT_TRUE(ctr.decrypt(head.data(), stored.data(), 100, 0));
  EXPECT_EQ(head, Bytes(plain.begin(), plain.begin() + 100));
  // After a call ending at 100, offset 50 is a backward jump into block 3, byte 2, and must also
  // restart.
  ASSERT_TRUE(ctr.decrypt(head.data(), stored.data() + 50, 100, 50));
  EXPECT_EQ(head, Bytes(plain.begin() + 50, plain.begin() + 150));
}

// The offsets are consecutive, so each call continues the stream even though the direction
// changes. The middle 100 bytes come out equal to the stored form, because encrypting plaintext
// yields what storage holds.
TEST_P(CtrEngine, ChangeOfDirectionAtTheRunningPositionStaysCorrect) {
  const Bytes plain = patternBytes(300);
  const Bytes stored = expected(plain, 0);
  CTREncryptor ctr = engine();
  Bytes out(300);
  // Read 0..99, then write 100..199, then read 200..299: consecutive offsets, alternating.
  ASSERT_TRUE(ctr.decrypt(out.data(), stored.data(), 100, 0));
  ASSERT_TRUE(ctr.encrypt(out.data() + 100, plain.data() + 100, 100, 100));
  ASSERT_TRUE(ctr.decrypt(out.data() + 200, stored.data() + 200, 100, 200));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(plain.begin(), plain.begin() + 100));
  EXPECT_EQ(Bytes(out.begin() + 100, out.begin() + 200), Bytes(stored.begin() + 100, stored.begin() + 200));
  EXPECT_EQ(Bytes(out.begin() + 200, out.end()), Bytes(plain.begin() + 200, plain.end()));
}

// `want` is computed before the buffer is overwritten. Offset 33 starts at block 2, byte 1.
TEST_P(CtrEngine, TransformsInPlace) {
  Bytes buffer = patternBytes(777);
  const Bytes want = expected(buffer, 33);
  CTREncryptor ctr = engine();
  ASSERT_TRUE(ctr.encrypt(buffer.data(), buffer.data(), buffer.size(), 33));
  EXPECT_EQ(buffer, want);
}

// The "no method" case has an empty key yet reports the method, and the 16-byte-key, 12-byte-IV
// case reports the key. So CTREncryptor checks the method, then the key, then the IV. GCMEncryptor
// is expected to reject a 16-byte key and an 8-byte IV.
TEST(EngineConstruction, RejectsLengthsThatDoNotMatchTheMethod) {
  const Bytes iv12(12, 7);
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* message;
  };
  const Case cases[] = {
      {"ctr128 with 32-byte key", [] { CTREncryptor(key256, nonce, EncryptionMethod::AES_CTR_128); },
       "CTREncryptor: invalid key length"},
      {"ctr256 with 16-byte key", [] { CTREncryptor(key128, nonce, EncryptionMethod::AES_CTR_256); },
       "CTREncryptor: invalid key length"},
      {"ctr256 with 12-byte iv", [&] { CTREncryptor(key256, iv12, EncryptionMethod::AES_CTR_256); },
       "CTREncryptor: invalid iv length"},
      {"key checked before iv", [&] { CTREncryptor(key128, iv12, EncryptionMethod::AES_CTR_256); },
       "CTREncryptor: invalid key length"},
      {"ctr with the gcm method", [&] { CTREncryptor(key256, iv12, EncryptionMethod::AES_GCM_256); },
       "CTREncryptor: invalid method"},
      {"ctr with no method", [] { CTREncryptor(Bytes{}, Bytes{}, EncryptionMethod::None); },
       "CTREncryptor: invalid method"},
      {"gcm with 16-byte key", [&] { GCMEncryptor(key128, iv12); }, "GCMEncryptor: invalid key length"},
      {"gcm with 8-byte iv", [] { GCMEncryptor(key256, nonce); }, "GCMEncryptor: invalid iv length"},
  };
  for (const auto& c : cases) {
    // The case name is added to the failure so one table row can be told from another.
    EXPECT_EQ(test::thrownMessage<std::runtime_error>(c.build), c.message) << c.name;
  }
}

// For a 96-bit IV, GCM keeps the counter block with value 1 for the tag and encrypts data from
// counter 2 onward. The 47-byte name therefore needs counters 2, 3 and 4, and the last block is
// cut by one byte.
TEST(GcmEngine, KeystreamStartsAtTheGcmDataCounterAndIsItsOwnInverse) {
  const Bytes iv = fromHex("cafebabefacedbaddecaf888");
  GCMEncryptor gcm(key256, iv);
  const std::string name = "A folder name \xC3\xA9 that spans more than one block";
  const Bytes plain(name.begin(), name.end());

  Bytes once(plain.size());
  ASSERT_TRUE(gcm.encrypt(once.data(), plain.data(), plain.size(), 0));
  // GCM encrypts data with counter mode from IV || 00000002 (a 96-bit IV's first data block),
  // computed here block by block with AES-ECB rather than through another counter mode.
  Bytes keystream;
  // Each counter is appended as 4 big-endian bytes after the 12-byte IV, making one 16-byte AES
  // block.
  for (std::uint32_t counter = 2; keystream.size() < plain.size(); ++counter) {
    Bytes block = iv;
    for (int shift = 24; shift >= 0; shift -= 8) {
      block.push_back(static_cast<unsigned char>(counter >> shift));
    }
    const Bytes encrypted = test::aesBlock(key256, block);
    keystream.insert(keystream.end(), encrypted.begin(), encrypted.end());
  }
  keystream.resize(plain.size());
  EXPECT_EQ(once, xorBytes(plain, keystream));

  Bytes twice(plain.size());
  // Applying the same keystream a second time from offset 0 cancels it, giving the plaintext back.
  ASSERT_TRUE(gcm.encrypt(twice.data(), once.data(), once.size(), 0));
  EXPECT_EQ(twice, plain);
}

TEST(GcmEngine, RefusesAnUnalignedStart) {
  // Set up before the engine is used, so the warning record from the refused call is captured.
  test::LogCapture logs;
  GCMEncryptor gcm(key256, Bytes(12, 1));
  Bytes data(16, 0), out(16);
  // Offset 8 is not a multiple of 16; the call must return false and log a warning rather than
  // throw.
  EXPECT_FALSE(gcm.encrypt(out.data(), data.data(), data.size(), 8));
  EXPECT_TRUE(
      logs.contains(log::Severity::warning, "norvex::daemon::AESEncryptor::doWork", "AESEncryptor::init() failed"));
}

TEST(NullEngine, RefusesEveryTransform) {
  NullEncryptor none(key256, nonce);
  Bytes data(16, 0), out(16);
  // Both an aligned start at 0 and one at 16 must throw. Only the encrypt message is compared;
  // decrypt is checked for the exception type alone.
  for (const std::uint64_t offset : {0ULL, 16ULL}) {
    EXPECT_EQ(test::thrownMessage<std::runtime_error>(
                  [&] { static_cast<void>(none.encrypt(out.data(), data.data(), data.size(), offset)); }),
              "Unable to encrypt data - encryptor not set up");
    EXPECT_THROW(none.decrypt(out.data(), data.data(), data.size(), offset), std::runtime_error);
  }
}

} // namespace
} // namespace norvex::daemon
