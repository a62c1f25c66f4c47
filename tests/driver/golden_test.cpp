// The golden storage folder: written by the reference writer, it must stay byte for byte what the
// writer produces, and the driver must read it back exactly (here through its operations; the
// mounted tests read it through a real mount).
#include "golden_tree.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace norvex::daemon::test {
namespace {

const std::filesystem::path goldenFolder = std::filesystem::path(NORVEX_TESTDATA) / "driver" / "golden";

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Maps each item's path relative to root to its bytes, or to "<folder>" for folders, so comparing
// two maps compares both trees' names, kinds and contents at once; an extra or missing item shows
// as a map difference.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    items[relative] = item.is_directory() ? std::string("<folder>") : fileBytes(item.path());
  }
  return items;
}

TEST(DriverGoldenFolder, MatchesTheReferenceWriter) {
  TempFolder folder;
  // Counting IVs make the writer's output repeatable, so a fresh encode can equal the committed
  // storage byte for byte.
  reference::encode(goldenTree(), folder.path() / "storage", goldenKey, goldenMethod, reference::countingIvs());
  // Only the exact value "1" rewrites the golden storage. The old copy is removed first so items
  // the writer no longer makes do not linger, and the comparison below then runs against the fresh
  // copy.
  if (const char* write = std::getenv("NORVEX_WRITE_GOLDEN"); write != nullptr && std::string(write) == "1") {
    std::filesystem::remove_all(goldenFolder / "storage");
    std::filesystem::copy(folder.path() / "storage", goldenFolder / "storage",
                          std::filesystem::copy_options::recursive);
  }
  EXPECT_EQ(snapshot(folder.path() / "storage"), snapshot(goldenFolder / "storage"));
  EXPECT_EQ(fileBytes(goldenFolder / "key.txt"), std::string(goldenKey) + "\n");
  EXPECT_EQ(fileBytes(goldenFolder / "method.txt"), "AES_CTR_128\n");
  // Decoding the committed folder must give the plain tree back, which checks the reference reader
  // against the writer.
  EXPECT_EQ(reference::decode(goldenFolder / "storage", goldenKey, goldenMethod), goldenTree());
}

TEST(DriverGoldenFolder, DriverReadsItBackAndWritesWhatTheReferenceReads) {
  TempFolder copy;
  // The driver writes below, so it works on a copy and the committed folder stays untouched.
  std::filesystem::copy(goldenFolder / "storage", copy.path() / "storage", std::filesystem::copy_options::recursive);
  {
    OperationVolume volume(copy.path() / "storage", goldenKey, goldenMethod);
    for (const auto& [path, data] : goldenTree()) {
      // Tree keys are slash-separated UTF-8 without a leading separator, while the volume wants
      // rooted UTF-16 paths, e.g. "Dokumente/readme.txt" becomes "\Dokumente\readme.txt".
      std::u16string volumePath = u"\\" + fromStoredUtf8(path);
      for (char16_t& unit : volumePath) {
        unit = unit == u'/' ? u'\\' : unit;
      }
      // A key ending in '/' is a folder; its trailing separator is dropped before opening, and its
      // tree value is empty.
      if (path.ends_with('/')) {
        volumePath.pop_back();
        Open folder = volume.openFolder(volumePath);
        EXPECT_EQ(folder.status, STATUS_SUCCESS) << path;
        volume.close(folder);
      } else {
        EXPECT_EQ(volume.contents(volumePath), data) << path;
      }
    }
    volume.putFile(u"\\Dokumente\\neu ✓.txt", "written by the driver");
    Open made = volume.createFolder(u"\\Dokumente\\Entwürfe\\leer");
    volume.close(made);
  }
  // The volume's scope has closed, so the decode below reads the storage only after the driver has
  // let go of it.
  reference::Tree expected = goldenTree();
  expected["Dokumente/neu ✓.txt"] = "written by the driver";
  expected["Dokumente/Entwürfe/leer/"] = "";
  EXPECT_EQ(reference::decode(copy.path() / "storage", goldenKey, goldenMethod), expected);
}

TEST(DriverGoldenFolder, ReferenceReadsAWholeTreeWrittenThroughTheOperations) {
  reference::Tree written;
  {
    // The decode at the end reads this default volume with testKey and AES_CTR_256.
    OperationVolume volume;
    Open folder = volume.createFolder(u"\\a");
    volume.close(folder);
    folder = volume.createFolder(u"\\a\\b");
    volume.close(folder);
    // A long file two folders deep, and a root name outside the Basic Multilingual Plane whose
    // expected key spells the same character as UTF-8 bytes.
    volume.putFile(u"\\a\\b\\deep.txt", std::string(70'000, 'x') + "end");
    volume.putFile(u"\\top \U0001F600.txt", "top");
    written = {{"a/", ""},
               {"a/b/", ""},
               {"a/b/deep.txt", std::string(70'000, 'x') + "end"},
               {"top \xF0\x9F\x98\x80.txt", "top"}};
    // Decoded while the volume is still alive, so the reference must read what the operations left
    // without waiting for the volume to close.
    EXPECT_EQ(reference::decode(volume.storage(), utf8(testKey), EncryptionMethod::AES_CTR_256), written);
  }
}

} // namespace
} // namespace norvex::daemon::test
