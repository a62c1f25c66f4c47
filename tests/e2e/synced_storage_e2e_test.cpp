// Two devices, one synced storage folder: a folder made by `norvex init` is copied to a second
// place, each copy is mounted alone and changed, then the two are put together as a file-sync
// service does (three-way: what one side changed wins, what both changed is kept twice, the other
// side's version as a conflict copy in that service's naming style). Mounted afterwards, every file
// of both sides shows under its own name with its own content, the same view again after a
// remount and on the other copy once synced back; `norvex check` reports it before and after
// `--repair`.
#include "mount_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>; // path under the drive -> content

// Every file under `root` (relative path -> content), folders only through their files.
Files filesUnder(const std::string& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = readFile(entry.path().string());
    }
  }
  return files;
}

// The stored items of a storage folder, by path relative to it (folders as "").
Files storedItems(const std::string& root) {
  Files items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    items[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "";
  }
  return items;
}

// A path as one word of /bin/sh.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// `cp -a`: the item with its modes, times and extended attributes, as a sync service keeps them.
void copyItem(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  const std::string command = "cp -a --no-target-directory " + quoted(from.string()) + " " + quoted(to.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The name a sync service gives the copy of `name` it keeps beside the version it chose.
using ConflictStyle = std::string (*)(const std::string& name);
std::string syncthingStyle(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return base + ".sync-conflict-20261214-120000-ABCDEFG" + extension;
}
std::string dropboxStyle(const std::string& name) { return name + " (Laptop's conflicted copy 2026-12-14)"; }

// Puts `theirs` into `mine` as a sync service does, against the state both started from: a change
// of one side (an item made, changed or removed) is taken over; an item both changed differently
// stays `mine` and `theirs` is saved beside it under the service's conflict name.
void syncInto(const std::string& mine, const std::string& theirs, const Files& base, ConflictStyle style) {
  const Files ours = storedItems(mine);
  const Files others = storedItems(theirs);
  std::set<std::string> paths;
  for (const Files* side : {&base, &ours, &others}) {
    for (const auto& [path, content] : *side) {
      paths.insert(path);
    }
  }
  for (const std::string& path : paths) {
    const auto inBase = base.find(path);
    const auto inOurs = ours.find(path);
    const auto inOthers = others.find(path);
    const auto same = [](auto a, auto b, const Files& fa, const Files& fb) {
      return (a == fa.end()) == (b == fb.end()) && (a == fa.end() || a->second == b->second);
    };
    if (same(inOurs, inOthers, ours, others) || same(inOthers, inBase, others, base)) {
      continue; // alike, or only we changed it
    }
    if (same(inOurs, inBase, ours, base)) { // only they changed it
      if (inOthers == others.end()) {
        fs::remove_all(fs::path(mine) / path);
      } else {
        fs::remove_all(fs::path(mine) / path);
        copyItem(fs::path(theirs) / path, fs::path(mine) / path);
      }
      continue;
    }
    if (inOthers != others.end() && !fs::is_directory(fs::path(theirs) / path)) {
      const fs::path target = fs::path(mine) / fs::path(path).parent_path() / style(fs::path(path).filename().string());
      copyItem(fs::path(theirs) / path, target);
    }
  }
}

// Makes `copy` what `original` is, as the service does once both devices are in step.
void syncBack(const std::string& original, const std::string& copy) {
  fs::remove_all(copy);
  copyItem(original, copy);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SyncedStorage : public ::testing::Test {
protected:
  void SetUp() override {
    keyFile = folders.root + "/vault.key";
    passFile = folders.root + "/pass";
    other = folders.root + "/storage-on-laptop";
    writeFile(passFile, "synced secret\n");
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }, 20s) || unmount(folders.mount, true));
    for (int pid : started) {
      ::kill(pid, SIGKILL);
    }
  }

  std::pair<int, std::string> norvex(const std::vector<std::string>& arguments) {
    Program program(NORVEX_BIN_DIR "/norvex", arguments,
                    {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                     {"HOME", folders.home},
                     {"XDG_RUNTIME_DIR", folders.run},
                     {"XDG_STATE_HOME", folders.root + "/state"},
                     {"XDG_CONFIG_HOME", folders.root + "/config"}},
                    folders.root + "/norvex." + std::to_string(runs++) + ".log");
    watchdog.watch(program.pid());
    const auto code = program.wait(60s);
    return {code.value_or(-1), program.output()};
  }

  // Mounts `storage`, runs `use` on the drive, unmounts.
  template <class Use> void onDrive(const std::string& storage, Use use) {
    const auto [code, output] =
        norvex({"mount", storage, folders.mount, "--key-file", keyFile, "--passfile", passFile});
    std::smatch match;
    for (const char* pattern : {"norvexd pid ([0-9]+)", "norvex pid ([0-9]+)"}) {
      if (std::regex_search(output, match, std::regex(pattern))) {
        started.push_back(std::stoi(match[1]));
        watchdog.watch(started.back());
      }
    }
    ASSERT_EQ(code, 0) << output;
    use(folders.mount);
    const auto [unmountCode, unmountOutput] = norvex({"unmount", folders.mount});
    ASSERT_EQ(unmountCode, 0) << unmountOutput;
    ASSERT_FALSE(isMounted(folders.mount));
  }

  std::string check(const std::string& storage, bool repair) {
    std::vector<std::string> arguments{"check", storage, "--key-file", keyFile, "--passfile", passFile};
    if (repair) {
      arguments.push_back("--repair");
    }
    const auto [code, output] = norvex(arguments);
    EXPECT_EQ(code, 0) << output;
    return output;
  }

  TestFolders folders;
  Watchdog watchdog{folders.mount, 400s};
  std::string keyFile, passFile, other;
  std::vector<int> started;
  int runs = 0;
};

TEST_F(SyncedStorage, BothDevicesFilesShowUnderTheirOwnNamesAfterTheSync) {
  fs::remove(folders.storage);
  const auto [initCode, initOutput] =
      norvex({"init", folders.storage, "--key-file", keyFile, "--passfile", passFile, "--scrypt-n", "10"});
  ASSERT_EQ(initCode, 0) << initOutput;
  onDrive(folders.storage, [](const std::string& drive) {
    fs::create_directory(drive + "/shared");
    writeFile(drive + "/shared/base.txt", "from the start");
    writeFile(drive + "/shared/changed.txt", "first version");
    writeFile(drive + "/to-rename.txt", "renamed on the desktop");
  });
  if (HasFatalFailure()) {
    return;
  }
  // A drive made by init numbers its names at random: ten digits, from 1,000,000,000 on.
  for (const auto& [path, content] : storedItems(folders.storage)) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name == ".iv_list" || std::regex_match(name, std::regex("[1-3][0-9]{9}"))) << path;
  }
  copyItem(folders.storage, other); // the second device's copy, extended attributes and all
  const Files base = storedItems(folders.storage);

  onDrive(folders.storage, [&](const std::string& drive) {
    // The daemon holds the storage folder: check stays out.
    const auto [code, output] =
        norvex({"check", folders.storage, "--key-file", keyFile, "--passfile", passFile, "--repair"});
    EXPECT_EQ(code, 1) << output;
    EXPECT_TRUE(contains(output, "is in use by a mounted drive; unmount it before checking it")) << output;
    writeFile(drive + "/shared/desktop.txt", "new on the desktop");
    fs::create_directory(drive + "/desktop-folder");
    writeFile(drive + "/desktop-folder/inside.txt", "in the desktop's folder");
    writeFile(drive + "/same.txt", "same name, desktop");
    fs::rename(drive + "/to-rename.txt", drive + "/renamed.txt");
    writeFile(drive + "/shared/changed.txt", "changed on the desktop");
  });
  onDrive(other, [](const std::string& drive) {
    writeFile(drive + "/shared/laptop.txt", "new on the laptop");
    fs::create_directory(drive + "/laptop-folder");
    writeFile(drive + "/laptop-folder/inside.txt", "in the laptop's folder");
    writeFile(drive + "/same.txt", "same name, laptop");
    writeFile(drive + "/shared/changed.txt", "changed on the laptop");
  });
  if (HasFatalFailure()) {
    return;
  }

  // The list goes the Syncthing way, items the Dropbox way.
  syncInto(folders.storage, other, base,
           [](const std::string& name) { return name == ".iv_list" ? syncthingStyle(name) : dropboxStyle(name); });
  const std::string listCopy = ".sync-conflict-20261214-120000-ABCDEFG.iv_list";
  ASSERT_TRUE(fs::exists(folders.storage + "/" + listCopy));

  const std::string before = check(folders.storage, false);
  // The laptop's four new names (laptop.txt, laptop-folder, inside.txt, same.txt) are in the copy
  // of the list only; inside.txt and same.txt were numbered on both sides.
  for (const char* line : {"Conflict copies of .iv_list: 1 (records .iv_list lacks: 4)", "Conflict copies of items: 1",
                           "Names with several numbers: 2", "Numbers with several names: 0",
                           "Records that fail their checksum: 0", "Items whose number has no record: 0",
                           "Items the drive cannot show: 0", "Items --repair can make ordinary: 2"}) {
    EXPECT_TRUE(contains(before, line)) << line << "\n" << before;
  }
  EXPECT_TRUE(fs::exists(folders.storage + "/" + listCopy)) << "check alone changes nothing";

  const Files common{{"shared/base.txt", "from the start"},
                     {"shared/desktop.txt", "new on the desktop"},
                     {"shared/laptop.txt", "new on the laptop"},
                     {"desktop-folder/inside.txt", "in the desktop's folder"},
                     {"laptop-folder/inside.txt", "in the laptop's folder"},
                     {"renamed.txt", "renamed on the desktop"},
                     {"shared/changed.txt", "changed on the desktop"},
                     {"shared/changed (conflict 2026-12-14 Laptop).txt", "changed on the laptop"}};
  // The same name made on both sides: one shows as the name, the other marked; which is which
  // depends on the numbers drawn.
  std::string marked;
  auto expectView = [&](const std::string& drive) {
    Files files = filesUnder(drive);
    for (const auto& [path, content] : common) {
      EXPECT_EQ(files[path], content) << path;
      files.erase(path);
    }
    ASSERT_TRUE(files.contains("same.txt")) << "same.txt";
    const std::string plain = files["same.txt"];
    files.erase("same.txt");
    ASSERT_EQ(files.size(), 1u) << "one more file, the marked same name; then nothing under a wrong name";
    const auto& [name, content] = *files.begin();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(same \(conflict #[0-9]{10}\)\.txt)"))) << name;
    EXPECT_EQ(std::set<std::string>({plain, content}),
              (std::set<std::string>{"same name, desktop", "same name, laptop"}));
    if (marked.empty()) {
      marked = name;
    }
    EXPECT_EQ(name, marked) << "the same view every time";
    for (const auto& entry : fs::directory_iterator(drive)) {
      const std::string shown = entry.path().filename().string();
      EXPECT_FALSE(contains(shown, "iv_list") || contains(shown, "sync-conflict")) << shown;
    }
  };

  onDrive(folders.storage, expectView);
  EXPECT_FALSE(fs::exists(folders.storage + "/" + listCopy)) << "merged at mount";
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(folders.storage)) {
    keptAside = keptAside || entry.path().filename().string().starts_with(".iv_list.merged-");
  }
  EXPECT_TRUE(keptAside);
  onDrive(folders.storage, expectView); // remounted
  syncBack(folders.storage, other);
  onDrive(other, expectView); // and on the other device

  const std::string repaired = check(folders.storage, true);
  for (const std::string& line :
       {std::string("Made an ordinary item: /shared/changed (conflict 2026-12-14 Laptop).txt"),
        "Made an ordinary item: /" + marked, std::string("Renamed 2 of 2 conflicted items")}) {
    EXPECT_TRUE(contains(repaired, line)) << line << "\n" << repaired;
  }
  const std::string after = repaired.substr(repaired.find("After the repair:"));
  for (const char* line : {"Conflict copies of .iv_list: 0", "Conflict copies of items: 0",
                           "Items --repair can make ordinary: 0", "Items the drive cannot show: 0"}) {
    EXPECT_TRUE(contains(after, line)) << line << "\n" << after;
  }
  onDrive(folders.storage, expectView); // the same names, now ordinary items
}

} // namespace
} // namespace norvex::e2e
