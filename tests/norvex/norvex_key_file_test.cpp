// The passphrase key file: the committed vector (made outside this code), tampering with any sealed
// field, malformed files, the owner-only rule for key files, and init / passwd on real files.
#include "drive_commands.h"
#include "drive_key.h"
#include "support/temp_folder.h"
#include "support/thrown_message.h"
#include "wrapped_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// The passphrase the committed vector was sealed with. The tests below show that one added
// trailing space, or the empty passphrase, does not open it.
const std::string vectorPassphrase = "correct horse battery staple";
// These match the vector's n = 1024, r = 8, p = 1, so rewrapping can reproduce its text. At 128 *
// r * N bytes, scrypt needs only 1 MiB here, which keeps each derivation fast.
const ScryptParameters small{1024, 8, 1};

// Reads the whole file in binary mode, so line ends reach the comparisons byte for byte.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adjacent string literals join, so NORVEX_TESTDATA must expand to a string literal naming the
// test data folder.
std::string vectorText() { return readText(NORVEX_TESTDATA "/key-file/wrapped-v1.json"); }

// Builds count consecutive byte values from first. For example, bytesFrom(0, 32) gives 0x00..0x1f,
// the vector's key, and bytesFrom(0xb0, 12) gives 0xb0..0xbb.
std::string bytesFrom(int first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += static_cast<char>(first + i);
  }
  return bytes;
}

TEST(WrappedKey, TheCommittedVectorOpensToItsKeyAndIsWrittenByteForByte) {
  const std::string text = vectorText();
  ASSERT_TRUE(isWrappedKeyText(text));
  const WrappedKey wrapped = parseWrappedKey(text);
  // Only n is checked: it shows the vector uses the cheap cost, which the rewrap below must
  // repeat.
  EXPECT_EQ(wrapped.scrypt.n, 1024u);
  const auto opened = unwrapKey(wrapped, vectorPassphrase);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string_view(*opened), bytesFrom(0, 32));
  // A wrong passphrase gives an empty optional, not an exception, so callers must check the
  // result.
  EXPECT_EQ(unwrapKey(wrapped, vectorPassphrase + " "), std::nullopt);
  EXPECT_EQ(unwrapKey(wrapped, ""), std::nullopt);

  // Sealing the same key with the same salt and nonce gives the same file.
  const WrappedKey again = wrapKey(bytesFrom(0, 32), vectorPassphrase, small, bytesFrom(0xa0, 16), bytesFrom(0xb0, 12));
  // The comparison is on the exact text. Any change to field order, spacing, encoding or the
  // trailing newline in formatWrappedKey fails here, even when the key still opens.
  EXPECT_EQ(formatWrappedKey(again), text);
}

TEST(WrappedKey, AnyChangedSealedFieldFailsLikeAWrongPassphrase) {
  const WrappedKey original = parseWrappedKey(vectorText());
  struct Case {
    const char* field;
    void (*change)(WrappedKey&);
  };
  // Each flip touches one bit at the first or last index: nonce[11] ends the 12-byte nonce, and
  // ciphertext[31] ends the 32-byte key. The version case shows that unwrapKey itself refuses a
  // version-2 struct, apart from the parser's check.
  const Case cases[] = {
      {"n", [](WrappedKey& w) { w.scrypt.n = 2048; }},
      {"r", [](WrappedKey& w) { w.scrypt.r = 4; }},
      {"p", [](WrappedKey& w) { w.scrypt.p = 2; }},
      {"salt", [](WrappedKey& w) { w.salt[0] ^= 1; }},
      {"nonce", [](WrappedKey& w) { w.nonce[11] ^= 1; }},
      {"ciphertext", [](WrappedKey& w) { w.ciphertext[31] ^= 0x80; }},
      {"tag", [](WrappedKey& w) { w.tag[0] ^= 1; }},
      {"version", [](WrappedKey& w) { w.version = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A fresh copy per case keeps the changes from adding up; otherwise later cases would test
    // several changes at once.
    WrappedKey changed = original;
    c.change(changed);
    EXPECT_EQ(unwrapKey(changed, vectorPassphrase), std::nullopt);
  }
}

TEST(WrappedKey, MalformedFilesAreRefusedWithTheField) {
  const std::string good = vectorText();
  // Only the first occurrence is replaced. The from text must appear verbatim in the compact
  // vector, or find returns npos and replace throws std::out_of_range, which
  // thrownMessage<std::runtime_error> does not catch.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // n = 1000 is not a power of two. 8388608 is 2^23, a power of two, yet it gets the same message,
  // so that message covers this too-large n as well. -1024 is refused at the field itself. r of 0
  // and 32768 and p of 99 are out of range. The shortened salt and the '!' outside the base64
  // alphabet break the byte fields, "tags" leaves tag missing, and "shuffled" is no known
  // numbering.
  const std::vector<Case> cases = {
      {"{}", "\"version\""},
      {"[1]", "not a JSON object"},
      {replaced("\"version\":1", "\"version\":2"), "version 2"},
      {replaced("\"kdf\":\"scrypt\"", "\"kdf\":\"argon2id\""), "only kdf"},
      {replaced("\"n\":1024", "\"n\":1000"), "power of two"},
      {replaced("\"n\":1024", "\"n\":8388608"), "power of two"},
      {replaced("\"n\":1024", "\"n\":-1024"), "\"n\""},
      {replaced("\"r\":8", "\"r\":0"), "scrypt r"},
      {replaced("\"r\":8", "\"r\":32768"), "scrypt r"},
      {replaced("\"p\":1", "\"p\":99"), "scrypt p"},
      {replaced("\"salt\":\"oKGio6SlpqeoqaqrrK2urw==\"", "\"salt\":\"oKGio6Sl\""), "\"salt\""},
      {replaced("\"nonce\":\"sLGys7S1tre4ubq7\"", "\"nonce\":\"sLGys7S1tre4ubq!\""), "\"nonce\""},
      {replaced("\"tag\":", "\"tags\":"), "\"tag\""},
      {replaced("}", ",\"names\":\"shuffled\"}"), "\"names\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A case that does not throw yields "(no exception)", which contains none of the fragments, so
    // it fails too.
    const std::string message = daemon::test::thrownMessage<std::runtime_error>([&] { parseWrappedKey(c.text); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // r = 32 with N = 2^22 would need 16 GiB: refused before any memory is taken.
  EXPECT_NE(checkScryptParameters({std::uint64_t{1} << 22, 32, 1}), "");
  EXPECT_EQ(checkScryptParameters({std::uint64_t{1} << 17, 8, 1}), "");
}

// Each test gets its own temporary folder. Storage and key are only paths at the start, and the
// code under test creates them.
class KeyFileTest : public ::testing::Test {
protected:
  // The message of the failed load, "(no exception)" when it loads.
  std::string errorOfLoading(const std::string& path, const std::string& passphrase = "") {
    // The callback wraps the given passphrase on each call; the default empty one suits key files
    // that need none.
    return daemon::test::thrownMessage<std::exception>(
        [&] { loadOrCreateKey(path, storage, "", [&] { return daemon::SecretString(passphrase); }); });
  }

  // Members initialize in declaration order, so temp must stay first: root, storage and keyFile
  // are all built from its path.
  daemon::test::TempFolder temp{"norvex-key-file"};
  fs::path root = temp.path();
  std::string storage = (root / "storage").string();
  std::string keyFile = (root / "key").string();
};

// The cases run in order on the same plain file. The last two leave it owner-readable, and the
// link and fifo cases never change its mode.
TEST_F(KeyFileTest, OnlyARegularFileOnlyItsOwnerCanReadIsUsed) {
  const std::string plain = (root / "plain.key").string();
  // The content is 64 hex digits of 'a', a well-formed plain key, so only the file's type and mode
  // decide each case.
  std::ofstream(plain) << std::string(64, 'a') << "\n";
  struct Case {
    const char* name;
    std::string path;
    fs::perms mode;
    std::string message;
  };
  fs::create_symlink(plain, root / "link.key");
  // A fifo with no writer blocks a plain open for reading, so this case also needs its type
  // refused without such an open, or the test hangs.
  ASSERT_EQ(::mkfifo((root / "fifo.key").c_str(), 0600), 0);
  fs::create_directory(root / "folder.key");
  // Any group or other bit is refused, even write-only 0602, while owner read-only 0400 loads. The
  // 0644 message names the exact chmod command with the quoted path.
  const std::vector<Case> cases = {
      {"0644", plain, fs::perms(0644), "chmod 600 '" + plain + "'"},
      {"0640", plain, fs::perms(0640), "can be read by other users (mode 0640)"},
      {"0602", plain, fs::perms(0602), "chmod 600"},
      {"link", (root / "link.key").string(), fs::perms(0600), "is a symbolic link"},
      {"fifo", (root / "fifo.key").string(), fs::perms(0600), "not a regular file"},
      {"folder", (root / "folder.key").string(), fs::perms(0700), "not a regular file"},
      {"0600", plain, fs::perms(0600), ""},
      {"0400", plain, fs::perms(0400), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // fs::permissions would follow the link and change plain's mode, so the link case leaves modes
    // alone.
    if (!fs::is_symlink(c.path)) {
      fs::permissions(c.path, c.mode, fs::perm_options::replace);
    }
    const std::string error = errorOfLoading(c.path);
    // An empty expected message means the key file must load without throwing.
    if (c.message.empty()) {
      EXPECT_EQ(error, "(no exception)");
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

TEST_F(KeyFileTest, InitWrapsANewKeyThatMountAndPasswdOpen) {
  // The cheap scrypt cost keeps init fast; a 64-digit hex key comes out, which loads as
  // AES_CTR_256 below.
  const DriveKey made = initializeKey(keyFile, storage, "", "first secret", small);
  EXPECT_TRUE(made.wrapped);
  EXPECT_EQ(made.hex.size(), 64u);
  struct stat status {};
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(storage.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const std::string text = readText(keyFile);
  EXPECT_EQ(text.find(std::string_view(made.hex)), std::string::npos) << "the key is never stored in the clear";
  // An iterator that equals the end iterator at once means the folder has no entries.
  EXPECT_EQ(fs::directory_iterator(root / "storage"), fs::directory_iterator()) << "the storage folder stays empty";

  const DriveKey loaded = loadOrCreateKey(keyFile, storage, "", [] { return daemon::SecretString("first secret"); });
  EXPECT_EQ(loaded.hex, made.hex);
  EXPECT_EQ(loaded.method, "AES_CTR_256");
  // A drive made by init numbers its names at random; the choice is in the key file.
  EXPECT_TRUE(made.randomNameNumbers);
  EXPECT_TRUE(loaded.randomNameNumbers);
  // The leading comma and closing brace pin "names" as the object's last field.
  EXPECT_NE(text.find(",\"names\":\"random\"}"), std::string::npos) << text;
  // The passphrase differs only in the case of one letter, so the comparison is case-sensitive.
  EXPECT_NE(errorOfLoading(keyFile, "first secreT").find("Wrong passphrase for the key file '" + keyFile + "'"),
            std::string::npos);

  // A second init never replaces the key, and says how to protect the one there.
  EXPECT_NE(daemon::test::thrownMessage<std::runtime_error>([&] {
              // A different storage path shows the refusal comes from the existing key file alone.
              initializeKey(keyFile, (root / "other").string(), "", "x", small);
            }).find("To protect that key with a passphrase, run: norvex passwd --key-file '" + keyFile + "'"),
            std::string::npos);
  EXPECT_EQ(readText(keyFile), text);

  // A wrong old passphrase changes nothing and never asks for the new one.
  EXPECT_THROW(changePassphrase(
                   keyFile, [] { return daemon::SecretString("wrong"); },
                   [] {
                     // ADD_FAILURE records the failure and carries on, so the lambda must still
                     // return a value.
                     ADD_FAILURE() << "asked for the new passphrase";
                     return daemon::SecretString("x");
                   },
                   small),
               std::runtime_error);
  EXPECT_EQ(readText(keyFile), text);

  // It returns true for an already wrapped key, and false for the plain key in the next test.
  EXPECT_TRUE(changePassphrase(
      keyFile, [] { return daemon::SecretString("first secret"); },
      [] { return daemon::SecretString("second secret"); }, small));
  EXPECT_NE(readText(keyFile), text);
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const DriveKey rewrapped =
      loadOrCreateKey(keyFile, storage, "", [] { return daemon::SecretString("second secret"); });
  EXPECT_EQ(rewrapped.hex, made.hex);
  EXPECT_TRUE(rewrapped.randomNameNumbers) << "passwd keeps the numbering";
  EXPECT_NE(errorOfLoading(keyFile, "first secret").find("Wrong passphrase"), std::string::npos);
  // Lists the key file's folder: no name may keep the ".new-" part of the file written before the
  // move.
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << "no temporary file is left";
  }
}

TEST_F(KeyFileTest, APlainKeyFileGetsItsFirstPassphraseAndKeepsItsKey) {
  // 32 hex digits are a 16-byte key, which loads as AES_CTR_128, unlike init's 64.
  const std::string hex = "00112233445566778899aabbccddeeff";
  { std::ofstream(keyFile) << hex << "\n"; }
  fs::permissions(keyFile, fs::perms(0600));
  // A plain key needs no old passphrase, so that callback must not run; false marks this first
  // wrapping.
  EXPECT_FALSE(changePassphrase(
      keyFile,
      [] {
        ADD_FAILURE() << "a plain key has no old passphrase";
        return daemon::SecretString();
      },
      [] { return daemon::SecretString("new"); }, small));
  const DriveKey loaded = loadOrCreateKey(keyFile, storage, "", [] { return daemon::SecretString("new"); });
  EXPECT_EQ(std::string_view(loaded.hex), hex);
  EXPECT_EQ(loaded.method, "AES_CTR_128");
  // Wrapping a plain key keeps its old numbering, unlike the random numbering init chooses.
  EXPECT_FALSE(loaded.randomNameNumbers) << "a drive numbered \"highest + 1\" keeps it";
}

// init after a first mount (a plain key made, files stored) is refused before any passphrase is
// asked for, and points to passwd.
TEST_F(KeyFileTest, InitOverAnExistingDriveIsRefusedBeforeThePassphrase) {
  { std::ofstream(keyFile) << "00112233445566778899aabbccddeeff\n"; }
  fs::permissions(keyFile, fs::perms(0600));
  InitOptions options;
  options.storage = storage;
  options.keyFile = keyFile;
  options.scrypt = small; // no passphrase source: it would be asked on the terminal
  std::ostringstream out;
  // Without a passphrase source, passing depends on the refusal coming before any prompt.
  EXPECT_NE(daemon::test::thrownMessage<std::runtime_error>([&] {
              runInit(options, out);
            }).find("run: norvex passwd --key-file '" + keyFile + "'"),
            std::string::npos);
}

// passwd says what became of the old copies: of a plain key they need no passphrase at all. The
// passphrase file, readable by others here, is used with a warning.
TEST_F(KeyFileTest, PasswdSaysWhatOldCopiesOpenWith) {
  { std::ofstream(keyFile) << "00112233445566778899aabbccddeeff\n"; }
  fs::permissions(keyFile, fs::perms(0600));
  const std::string passFile = (root / "pass").string();
  { std::ofstream(passFile) << "new\n"; }
  // Unlike a key file, a passphrase file readable by others is still used, with a warning on
  // standard error.
  fs::permissions(passFile, fs::perms(0644));
  PasswdOptions options;
  options.keyFile = keyFile;
  options.newPassphrase.file = passFile;
  // One file serves both passphrases. The first run wraps a plain key and asks no old one; the
  // second opens with "new", the first line of that file.
  options.oldPassphrase.file = passFile;
  options.scrypt = small;
  std::ostringstream out;
  std::ostringstream errors;
  // cerr must get its buffer back before errors goes out of scope, or it would keep a dangling
  // one.
  std::streambuf* const savedErrors = std::cerr.rdbuf(errors.rdbuf());
  EXPECT_EQ(runPasswd(options, out), 0);
  std::cerr.rdbuf(savedErrors);
  EXPECT_NE(out.str().find("hold the key in the clear and need no passphrase"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("open with the old passphrase"), std::string::npos) << out.str();
  EXPECT_NE(errors.str().find("the passphrase file '" + passFile + "' can be read by other users (mode 0644)"),
            std::string::npos)
      << errors.str();

  // The second run starts from a wrapped key, so its message turns to the old passphrase.
  out.str("");
  EXPECT_EQ(runPasswd(options, out), 0);
  EXPECT_NE(out.str().find("Copies of the key file made before still open with the old passphrase"), std::string::npos)
      << out.str();
}

// Root changing a user's passphrase leaves the key file the user's; the new file of a passwd that
// was killed before its move is removed at the next one, a new file of one running now is not.
TEST_F(KeyFileTest, PasswdKeepsTheOwnerAndRemovesStaleNewFiles) {
  { std::ofstream(keyFile) << "00112233445566778899aabbccddeeff\n"; }
  fs::permissions(keyFile, fs::perms(0600));
  // Two names end in 16 hex digits, and only the one backdated an hour is removed. The fresh one
  // may belong to a passwd still running, and ".new-mine" does not have that shape.
  const std::string stale = keyFile + ".new-0123456789abcdef";
  const std::string running = keyFile + ".new-fedcba9876543210";
  const std::string unrelated = keyFile + ".new-mine";
  for (const auto& path : {stale, running, unrelated}) {
    std::ofstream(path) << "{}\n";
  }
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Only root may chown, so the ownership checks run only as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Giving the key file to another uid and gid shows that the replacing file takes the old
    // owner, not root.
    ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0);
  }
  changePassphrase(
      keyFile, [] { return daemon::SecretString(); }, [] { return daemon::SecretString("new"); }, small);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(unrelated));
  struct stat status {};
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
}

} // namespace
} // namespace norvex::tool
