// The name store seen through a real mount: probes write nothing, the store's own files are out of
// reach, names with '*' are numbered, and new numbers avoid items whose records were lost.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace norvex::daemon::test {
namespace {

// Every item under `root` with its contents ("/" for folders): what "storage unchanged" compares.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    items[relative] = item.is_directory() ? "/" : readAll(item.path());
  }
  return items;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

bool isDecimal(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

const std::string keyText = utf8(testKey);

TEST(DriverMountedNames, ProbesOfMissingNamesChangeNothingInStorage) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto& root = volume.root();
  std::filesystem::create_directories(root / "Docs");
  writeAll(root / "Docs" / "known.txt", "known");
  const auto before = snapshot(folders.storage);
  const std::uintmax_t listBefore = std::filesystem::file_size(folders.storage / ".iv_list");

  struct stat status {};
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "missing " + std::to_string(i);
    // Missing names at the root, in a known folder, and below a missing folder.
    const std::filesystem::path probe = i % 3 == 0   ? root / name
                                        : i % 3 == 1 ? root / "Docs" / name
                                                     : root / ("no folder " + std::to_string(i)) / "x";
    errno = 0;
    ASSERT_NE(::stat(probe.c_str(), &status), 0) << probe;
    ASSERT_EQ(errno, ENOENT) << probe;
  }
  // A plain open, a truncating open without O_CREAT and a removal of missing names write nothing
  // either.
  EXPECT_LT(::open((root / "absent").c_str(), O_RDONLY), 0);
  EXPECT_LT(::open((root / "absent").c_str(), O_WRONLY | O_TRUNC), 0);
  EXPECT_NE(::unlink((root / "Docs" / "absent").c_str()), 0);
  EXPECT_NE(::rmdir((root / "absent folder").c_str()), 0);

  EXPECT_EQ(std::filesystem::file_size(folders.storage / ".iv_list"), listBefore);
  EXPECT_EQ(snapshot(folders.storage), before);
  EXPECT_EQ(readAll(root / "Docs" / "known.txt"), "known");
}

TEST(DriverMountedNames, NameStoreFilesCannotBeReachedThroughTheVolume) {
  MountFolders folders;
  const std::string kept = ".iv_list.damaged-20260101T000000Z";
  writeAll(folders.storage / kept, "kept bytes");
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto& root = volume.root();
  writeAll(root / "other.txt", "other");
  const auto before = snapshot(folders.storage);

  struct Case {
    const char* what;
    std::function<int(const std::filesystem::path&)> call;
  };
  const Case cases[] = {
      {"stat",
       [](const auto& p) {
         struct stat s {};
         return ::stat(p.c_str(), &s);
       }},
      {"read (cat)", [](const auto& p) { return ::open(p.c_str(), O_RDONLY); }},
      {"write (echo >)", [](const auto& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }},
      {"create new", [](const auto& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644); }},
      {"remove (rm)", [](const auto& p) { return ::unlink(p.c_str()); }},
      {"make a folder", [](const auto& p) { return ::mkdir(p.c_str(), 0755); }},
      {"rename away (mv)", [&](const auto& p) { return ::rename(p.c_str(), (root / "stolen").c_str()); }},
      {"rename over it", [&](const auto& p) { return ::rename((root / "other.txt").c_str(), p.c_str()); }},
  };
  for (const std::string& name : {std::string(".iv_list"), kept, std::string(".iv_list.damaged-new")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      errno = 0;
      const int result = c.call(root / name);
      if (result >= 0) {
        ::close(result);
      }
      EXPECT_LT(result, 0);
      EXPECT_EQ(errno, EACCES);
    }
  }
  const std::set<std::string> listed = namesIn(root);
  EXPECT_EQ(listed, std::set<std::string>{"other.txt"});
  EXPECT_EQ(snapshot(folders.storage), before);
  EXPECT_EQ(readAll(root / "other.txt"), "other");
}

TEST(DriverMountedNames, NamesWithAStarAreNumberedAndOldPlainOnesStillShow) {
  MountFolders folders;
  std::filesystem::create_directory(folders.storage / "old*folder"); // as earlier builds stored it
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto& root = volume.root();
    std::filesystem::create_directory(root / "new*folder");
    writeAll(root / "new*folder" / "in*side.txt", "starred");
    writeAll(root / "old*folder" / "inside.txt", "in the old folder");
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"new*folder", "old*folder"}));
  }
  for (const auto& item : std::filesystem::recursive_directory_iterator(folders.storage)) {
    const std::string name = item.path().filename().string();
    if (name != ".iv_list" && name != "old*folder") {
      EXPECT_TRUE(isDecimal(name)) << item.path();
    }
  }
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(readAll(volume.root() / "new*folder" / "in*side.txt"), "starred");
  EXPECT_EQ(readAll(volume.root() / "old*folder" / "inside.txt"), "in the old folder");
}

TEST(DriverMountedNames, NewNamesNeverLandOnItemsWhoseRecordsWereLost) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    std::filesystem::create_directory(volume.root() / "Docs");
    writeAll(volume.root() / "Docs" / "kept.txt", "kept");
  }
  ASSERT_TRUE(std::filesystem::is_directory(folders.storage / "1"));
  std::filesystem::remove(folders.storage / ".iv_list"); // the list is lost; numbering restarts
  const std::string keptStored = readAll(folders.storage / "1" / "2");

  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto& root = volume.root();
  writeAll(root / "new.txt", "new"); // number 1 is the folder that was "Docs"
  std::filesystem::create_directory(root / "new folder");
  EXPECT_EQ(readAll(root / "new.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_directory(root / "new folder"));
  EXPECT_TRUE(std::filesystem::is_directory(folders.storage / "1"));
  EXPECT_EQ(readAll(folders.storage / "1" / "2"), keptStored);
  // The old folder shows as a number without a name, the new items beside it; it and the file in
  // it open under the names they are shown by.
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"(unknown name #1)", "new.txt", "new folder"}));
  EXPECT_EQ(namesIn(root / "(unknown name #1)"), (std::set<std::string>{"(unknown name #2)"}));
  EXPECT_EQ(readAll(root / "(unknown name #1)" / "(unknown name #2)"), "kept");
  // Number 2 is still the old file inside the old folder: no new name took it, so that file does
  // not show under a new name.
  EXPECT_EQ(namesIn(folders.storage), (std::set<std::string>{".iv_list", "1", "3", "4"}));
}

} // namespace
} // namespace norvex::daemon::test
