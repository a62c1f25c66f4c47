// The committed golden storage files (testdata/crypto, made by generate.sh with the openssl
// command line) pin the storage format: a change that breaks existing volumes fails here.
#include "crypto/encrypted_file.h"

#include "crypto/windows_handle_file.h"

#include "handle_folder.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace norvex::daemon {
namespace {

using Bytes = std::vector<unsigned char>;

// A missing file fails the current test but still returns an empty vector, so SetUp goes on and
// its size check stops it.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Golden {
  const char* folder;
  EncryptionMethod method;
};

class GoldenFormat : public ::testing::TestWithParam<Golden> {
protected:
  void SetUp() override {
    // NORVEX_TESTDATA is a compile-time macro naming the testdata root; each method has its own
    // folder holding key.txt, plain.bin and storage.bin.
    const std::string dir = std::string(NORVEX_TESTDATA) + "/crypto/" + GetParam().folder + "/";
    const Bytes keyText = slurp(dir + "key.txt");
    // Each byte of the key text becomes one UTF-16 unit, the form buildEncryptorFactory takes.
    keyText16.assign(keyText.begin(), keyText.end());
    plain = slurp(dir + "plain.bin");
    storage = slurp(dir + "storage.bin");
    // Golden storage is the 8-byte IV followed by one ciphertext byte per plaintext byte.
    ASSERT_EQ(storage.size(), plain.size() + 8);
  }

  std::u16string keyText16;
  Bytes plain, storage;
};

INSTANTIATE_TEST_SUITE_P(Methods, GoldenFormat,
                         ::testing::Values(Golden{"aes_ctr_128", EncryptionMethod::AES_CTR_128},
                                           Golden{"aes_ctr_256", EncryptionMethod::AES_CTR_256}),
                         [](const auto& info) { return std::string(info.param.folder); });

TEST_P(GoldenFormat, StoredFileReadsAsThePlaintext) {
  auto factory = buildEncryptorFactory(GetParam().method, keyText16);
  test::MemoryFileState state;
  state.bytes = storage;
  EncryptedFile file(*factory, std::make_unique<test::MemoryFile>(state));
  EXPECT_EQ(file.size(), plain.size());
  Bytes out(plain.size() + 100);
  // The buffer is 100 bytes larger than the plaintext; the count must stop at the file's end.
  ASSERT_EQ(file.read(out.data(), out.size(), 0), plain.size());
  out.resize(plain.size());
  EXPECT_EQ(out, plain);
  // Reading must not write to storage.
  EXPECT_EQ(state.bytes, storage);
}

TEST_P(GoldenFormat, PlaintextWrittenUnderTheSameIvGivesTheStoredFile) {
  auto factory = buildEncryptorFactory(GetParam().method, keyText16);
  test::MemoryFileState state;
  // Only the golden IV is stored, so the open reads it instead of drawing a random one and the
  // result is comparable byte for byte.
  state.bytes.assign(storage.begin(), storage.begin() + 8);
  EncryptedFile file(*factory, std::make_unique<test::MemoryFile>(state));
  // 1,234 is 77 blocks of 16 plus 2, so the second write starts two bytes into a block and must
  // take its keystream from mid-block.
  ASSERT_EQ(file.write(plain.data(), 1'234, 0), 1'234u);
  ASSERT_EQ(file.write(plain.data() + 1'234, plain.size() - 1'234, 1'234), plain.size() - 1'234);
  EXPECT_EQ(state.bytes, storage);
}

TEST_P(GoldenFormat, RealStorageFileMatchesTheGoldenBytes) {
  auto factory = buildEncryptorFactory(GetParam().method, keyText16);
  test::HandleFolder folder;
  folder.put("stored", Bytes(storage.begin(), storage.begin() + 8));
  {
    EncryptedFile file(*factory,
                       std::make_unique<WindowsHandleFile>(folder.open("stored", GENERIC_READ | GENERIC_WRITE)));
    ASSERT_EQ(file.write(plain.data(), plain.size(), 0), plain.size());
    // flush returns a Win32 BOOL, where FALSE means failure.
    EXPECT_NE(file.flush(), FALSE);
  }
  // The closed scope has released the handle, so the bytes on disk are complete when read back.
  EXPECT_EQ(folder.get("stored"), storage);

  // A read-only handle: opening an existing file reads its header and must not need write access.
  EncryptedFile file(*factory, std::make_unique<WindowsHandleFile>(folder.open("stored", GENERIC_READ)));
  Bytes out(plain.size());
  ASSERT_EQ(file.read(out.data(), out.size(), 0), plain.size());
  EXPECT_EQ(out, plain);
}

} // namespace
} // namespace norvex::daemon
