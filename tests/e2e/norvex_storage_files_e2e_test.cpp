// norvex ls, cat, export and import on a storage folder that is not mounted, checked against what a
// real mount of the same folder shows: contents byte for byte, modes, owners (as root), link
// targets and modification times, both directions, as plain folders and as a tar stream; both
// refused while the drive is mounted, and a mount refused while one of them holds the folder.
#include "norvex_runs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a person sees of one item with ls -l and cat.
struct ItemState {
  char type = '?';
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  long long seconds = 0;
  long nanoseconds = 0;
  std::string target;   // a link's
  std::string contents; // a file's
  bool operator==(const ItemState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ItemState& item) {
  return out << item.type << std::oct << item.mode << std::dec << " " << item.uid << ":" << item.gid << " "
             << item.seconds << "." << item.nanoseconds << " -> '" << item.target << "' (" << item.contents.size()
             << " bytes)";
}

// Every item beneath `root` (not itself), by its path below it. `timeStep` rounds nanoseconds down
// to what a store with coarser times keeps.
std::map<std::string, ItemState> snapshot(const std::string& root, long timeStep = 1) {
  std::map<std::string, ItemState> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    ItemState item;
    item.type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? '-' : '?';
    item.mode = st.st_mode & 07777;
    item.uid = st.st_uid;
    item.gid = st.st_gid;
    item.seconds = st.st_mtim.tv_sec;
    item.nanoseconds = st.st_mtim.tv_nsec / timeStep * timeStep;
    if (item.type == 'l') {
      item.target = fs::read_symlink(path).string();
      item.mode = 0; // a link's own mode means nothing on Linux
    } else if (item.type == '-') {
      item.contents = readFile(path);
    }
    items[fs::path(path).lexically_relative(root).string()] = item;
  }
  return items;
}

void setModified(const std::string& path, long long seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Bytes no text would have, and more of them than one read or one pipe holds.
std::string largeContents() {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return data;
}

// A tree with what export and import must carry: a large binary file, an empty one, modes with
// set-id bits, a folder of its own mode, links pointing inside and out, exact times, and owners
// that are not the caller's when run as root.
void makeTree(const std::string& root) {
  fs::create_directories(root + "/docs/deep");
  writeFile(root + "/big.bin", largeContents());
  writeFile(root + "/empty", "");
  writeFile(root + "/docs/note.txt", "a note\n");
  writeFile(root + "/docs/deep/run.sh", "#!/bin/sh\necho hi\n");
  fs::create_symlink("../big.bin", root + "/docs/to-big");
  fs::create_symlink("/etc/hostname", root + "/docs/outside");
  ASSERT_EQ(::chmod((root + "/docs/note.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((root + "/docs/deep/run.sh").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((root + "/docs/deep").c_str(), 0750), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((root + "/docs/note.txt").c_str(), 1234, 567), 0);
    ASSERT_EQ(::lchown((root + "/docs/to-big").c_str(), 1234, 567), 0);
  }
  setModified(root + "/big.bin", 1600000000, 123456700);
  setModified(root + "/docs/note.txt", 1500000000, 0);
  setModified(root + "/docs/to-big", 1400000000, 500);
  setModified(root + "/docs/deep/run.sh", 1300000001, 999999900);
  setModified(root + "/docs/deep", 1200000000, 42);
  setModified(root + "/docs", 1100000000, 0);
}

class NorvexStorageFiles : public NorvexRuns {
protected:
  void SetUp() override {
    // The first mount makes the plain key file and an empty drive.
    const auto [code, output] = mount(folders.storage, folders.mount);
    ASSERT_EQ(code, 0) << output;
  }

  std::pair<int, std::string> direct(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 2, {"--key-file", keyFile});
    return norvex(arguments);
  }

  // A shell line with norvex as $0's neighbour; its exit code and output.
  std::pair<int, std::string> shell(const std::string& line) {
    Program program("/bin/sh", {"-c", line}, environment(), folders.root + "/sh." + std::to_string(runs++) + ".log");
    watchdog.watch(program.pid());
    const auto code = program.wait(60s);
    return {code.value_or(-1), program.output()};
  }

  std::string norvexPath() const { return NORVEX_BIN_DIR "/norvex"; }
  // The program as one word for sh, made without adding to a one-letter text (GCC 12's release
  // build warns wrongly of an overlapping copy there).
  std::string norvexCommand() const { return "'" NORVEX_BIN_DIR "/norvex'"; }
  std::string keyOptions() const { return " --key-file '" + keyFile + "'"; }
};

TEST_F(NorvexStorageFiles, ExportShowsWhatTheMountShowsAndIsRefusedWhileMounted) {
  makeTree(folders.mount);
  const auto shown = snapshot(folders.mount);
  ASSERT_EQ(shown.size(), 8u);
  const std::string dest = folders.root + "/exported";

  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"export", folders.storage, dest}, {"import", folders.storage, folders.home}, {"ls", folders.storage}}) {
    const auto [code, output] = direct(arguments);
    EXPECT_EQ(code, 1) << arguments[0];
    EXPECT_NE(output.find("is in use by a mounted drive or another norvex command"), std::string::npos) << output;
  }
  EXPECT_FALSE(fs::exists(dest));
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);

  // A link planted where a file goes is replaced, never written through.
  fs::create_directories(dest);
  const std::string victim = folders.root + "/victim";
  writeFile(victim, "untouched");
  fs::create_symlink(victim, dest + "/empty");

  const auto [code, output] = direct({"export", folders.storage, dest});
  ASSERT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Exported 4 files"), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << "no progress line without a terminal";
  EXPECT_EQ(snapshot(dest), shown);
  EXPECT_EQ(readFile(victim), "untouched");

  // Again: nothing to copy; a changed file is brought up to date.
  writeFile(dest + "/docs/note.txt", "changed");
  const auto again = direct({"export", folders.storage, dest});
  ASSERT_EQ(again.first, 0) << again.second;
  EXPECT_NE(again.second.find("Exported 1 files (7 bytes), 3 folders and 2 links; 3 files were already up to date"),
            std::string::npos)
      << again.second;
  EXPECT_EQ(snapshot(dest), shown);

  // On a terminal the count of files and bytes is redrawn in place.
  const auto onTerminal = shell("script -qec \"'" + norvexPath() + "' export '" + folders.storage + "' '" +
                                folders.root + "/viewed'" + keyOptions() + "\" /dev/null");
  ASSERT_EQ(onTerminal.first, 0) << onTerminal.second;
  EXPECT_NE(onTerminal.second.find("\r4 files, 3.0 MiB"), std::string::npos) << onTerminal.second;

  // Plain files are never put among the stored ones.
  const auto inside = direct({"export", folders.storage, folders.storage + "/plain"});
  EXPECT_EQ(inside.first, 1);
  EXPECT_NE(inside.second.find("lies in the storage folder"), std::string::npos) << inside.second;
  EXPECT_FALSE(fs::exists(folders.storage + "/plain"));

  // One folder of the drive, and one file into an existing folder.
  const auto part = direct({"export", folders.storage, "docs/deep", folders.root + "/deep"});
  ASSERT_EQ(part.first, 0) << part.second;
  EXPECT_EQ(readFile(folders.root + "/deep/run.sh"), "#!/bin/sh\necho hi\n");
  const auto one = direct({"export", folders.storage, "/docs/note.txt", folders.home});
  ASSERT_EQ(one.first, 0) << one.second;
  EXPECT_EQ(readFile(folders.home + "/note.txt"), "a note\n");
}

TEST_F(NorvexStorageFiles, TarExportReadsBackWithTar) {
  makeTree(folders.mount);
  const auto shown = snapshot(folders.mount);
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);

  const std::string tarFile = folders.root + "/drive.tar";
  const auto exported =
      shell(norvexCommand() + " export '" + folders.storage + "' -" + keyOptions() + " > '" + tarFile + "'");
  ASSERT_EQ(exported.first, 0) << exported.second;
  const auto listed = shell("tar -tvf '" + tarFile + "'");
  ASSERT_EQ(listed.first, 0) << listed.second;
  EXPECT_NE(listed.second.find("docs/to-big -> ../big.bin"), std::string::npos) << listed.second;
  EXPECT_NE(listed.second.find("-rwsr-xr-x"), std::string::npos) << listed.second;

  const std::string unpacked = folders.root + "/unpacked";
  fs::create_directories(unpacked);
  const auto extracted = shell("tar --same-owner -xpf '" + tarFile + "' -C '" + unpacked + "'");
  ASSERT_EQ(extracted.first, 0) << extracted.second;
  EXPECT_EQ(snapshot(unpacked), shown);

  // Never onto a terminal.
  const auto onTerminal =
      shell("script -qec \"'" + norvexPath() + "' export '" + folders.storage + "' -" + keyOptions() + "\" /dev/null");
  EXPECT_NE(onTerminal.first, 0);
  EXPECT_NE(onTerminal.second.find("A tar stream is not written to a terminal"), std::string::npos)
      << onTerminal.second;

  // One file, named by its own name.
  const auto single = shell(norvexCommand() + " export '" + folders.storage + "' docs/note.txt -" + keyOptions() +
                            " | tar -xOf - note.txt");
  EXPECT_EQ(single.first, 0);
  EXPECT_NE(single.second.find("a note\n"), std::string::npos) << single.second;
}

TEST_F(NorvexStorageFiles, ImportReadsBackThroughTheMountWithLsAndCat) {
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  const std::string source = folders.root + "/plain";
  makeTree(source);
  // The drive keeps times in steps of 100 ns.
  const auto plain = snapshot(source, 100);

  const auto [code, output] = direct({"import", folders.storage, source, "/in"});
  ASSERT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Imported 4 files"), std::string::npos) << output;
  const auto again = direct({"import", folders.storage, source, "in"});
  ASSERT_EQ(again.first, 0) << again.second;
  EXPECT_NE(again.second.find("Imported 0 files (0 bytes), 3 folders and 2 links; 4 files were already up to date"),
            std::string::npos)
      << again.second;

  const auto ls = direct({"ls", folders.storage, "in/docs"});
  ASSERT_EQ(ls.first, 0) << ls.second;
  const std::string owner =
      ::geteuid() == 0 ? "1234 567" : std::to_string(::getuid()) + " " + std::to_string(::getgid());
  EXPECT_NE(ls.second.find("drwxr-x--- "), std::string::npos) << ls.second;
  EXPECT_NE(ls.second.find("-rw-r----- " + owner + " 7 2017-07-14 02:40:00 note.txt\n"), std::string::npos)
      << ls.second;
  EXPECT_NE(ls.second.find(" outside -> /etc/hostname\n"), std::string::npos) << ls.second;
  EXPECT_LT(ls.second.find(" deep\n"), ls.second.find(" note.txt\n")) << "sorted by name";
  const auto cat = direct({"cat", folders.storage, "in/docs/deep/run.sh"});
  EXPECT_EQ(cat, std::make_pair(0, std::string("#!/bin/sh\necho hi\n")));
  const auto missing = direct({"cat", folders.storage, "in/nothing"});
  EXPECT_EQ(missing.first, 1);
  EXPECT_NE(missing.second.find("No such file or directory"), std::string::npos) << missing.second;
  const auto link = direct({"cat", folders.storage, "in/docs/outside"});
  EXPECT_EQ(link.first, 1);
  EXPECT_NE(link.second.find("is a link to '/etc/hostname' in the drive"), std::string::npos) << link.second;

  // One file to a folder that does not exist yet: the folders above it are made.
  const auto one = direct({"import", folders.storage, source + "/docs/note.txt", "new/place/note.txt"});
  ASSERT_EQ(one.first, 0) << one.second;
  EXPECT_EQ(direct({"cat", folders.storage, "/new/place/note.txt"}), std::make_pair(0, std::string("a note\n")));

  const auto mounted = mount(folders.storage, folders.mount);
  ASSERT_EQ(mounted.first, 0) << mounted.second;
  EXPECT_EQ(snapshot(folders.mount + "/in", 100), plain);
}

TEST_F(NorvexStorageFiles, AMountMeanwhileIsToldTheFolderIsInUse) {
  writeFile(folders.mount + "/big.bin", largeContents());
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  // The export blocks on a pipe nobody reads, holding the storage folder.
  Program exporting("/bin/sh",
                    {"-c", norvexCommand() + " export '" + folders.storage + "' -" + keyOptions() + " | sleep 60"},
                    environment(), folders.root + "/blocked.log");
  watchdog.watch(exporting.pid());
  // Until the export holds the lock a mount would succeed; ls is refused exactly while it does.
  ASSERT_TRUE(eventually([&] {
    return direct({"ls", folders.storage}).second.find("is in use") != std::string::npos;
  }));
  const auto [code, output] = mount(folders.storage, folders.mount);
  EXPECT_EQ(code, 219) << output;
  EXPECT_NE(output.find("is already in use by another norvexd, or by norvex ls, cat, export or import"),
            std::string::npos)
      << output;
  EXPECT_FALSE(isMounted(folders.mount));
  ::kill(-exporting.pid(), SIGKILL);
  exporting.wait();
}

} // namespace
} // namespace norvex::e2e
