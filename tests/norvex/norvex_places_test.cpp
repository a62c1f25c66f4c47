// The small parsers of the controlling application: mount table lines, drive records, sizes for
// people, the passphrase's first line and the daemon's last log line.
#include "crash_reports.h"
#include "drive_commands.h"
#include "drive_records.h"
#include "mount_point_check.h"
#include "mount_session.h"
#include "passphrase.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace norvex::tool {
namespace {

// In each mountinfo line, optional fields such as "shared:30 master:2" sit before "-", and the
// type, source and super options follow it. The \040 escape stands for a space, so only the
// decoded path matches.
TEST(FindMount, ReadsTheMountTableWithEscapesOptionalFieldsAndStacking) {
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "61 29 0:52 / /home/ann/My\\040Drive rw,nosuid shared:30 master:2 - fuse.norvex norvex rw,user_id=0\n"
      "70 29 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n"
      "71 70 0:60 / /mnt/data rw - fuse.sshfs host:/srv rw\n"
      "72 29 0:61 / /home/ann/Vault nosuid,ro,nodev - fuse.norvex norvex ro,user_id=0\n"
      "broken line\n";
  struct Case {
    std::string path;
    std::string type; // empty: not a mount point
    std::string source;
    int id;
    std::string device;
    std::optional<int> owner; // user_id= of a FUSE mount
    bool readOnly = false;
  };
  // A path matches only a whole mount point, so /mnt is not one. For the two /mnt/data entries,
  // the later, stacked id 71 wins. Only the FUSE mounts have an owner from user_id=0, and an ro
  // among the options sets readOnly.
  const std::vector<Case> cases = {
      {"/home/ann/My Drive", "fuse.norvex", "norvex", 61, "0:52", 0},
      {"/home/ann/My\\040Drive", "", "", 0, "", std::nullopt},
      {"/mnt/data", "fuse.sshfs", "host:/srv", 71, "0:60", std::nullopt}, // the top of a stack is what a path shows
      {"/mnt", "", "", 0, "", std::nullopt},
      {"/proc", "proc", "proc", 22, "0:21", std::nullopt},
      {"/home/ann/Vault", "fuse.norvex", "norvex", 72, "0:61", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto entry = findMount(table, c.path);
    if (c.type.empty()) {
      EXPECT_FALSE(entry);
    } else {
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->fileSystemType, c.type);
      EXPECT_EQ(entry->source, c.source);
      EXPECT_EQ(entry->id, c.id);
      EXPECT_EQ(entry->device, c.device);
      EXPECT_EQ(mountOwner(*entry), c.owner);
      EXPECT_EQ(isDriveMount(*entry), c.type == "fuse.norvex");
      EXPECT_EQ(entry->readOnly, c.readOnly);
    }
  }
  // Six lines go in and five entries come out, since the line without the expected fields is
  // dropped.
  EXPECT_EQ(parseMounts(table).size(), 5u) << "the broken line is left out";
}

TEST(DriveRecords, RoundTripAndRefuseWhatIsNotARecord) {
  // The quote and space in storage check that formatting escapes them on the way back.
  const DriveRecord record{"/home/ann/vault \"x\"",        "/home/ann/Vault", 4242, 4243,
                           "/home/ann/.local/state/n.log", 123456789012};
  const auto parsed = parseDriveRecord(formatDriveRecord(record));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->storage, record.storage);
  EXPECT_EQ(parsed->mount, record.mount);
  EXPECT_EQ(parsed->pid, 4242);
  EXPECT_EQ(parsed->daemonPid, 4243);
  EXPECT_EQ(parsed->logFile, record.logFile);
  EXPECT_EQ(parsed->startTime, 123456789012u);
  // A record without the start time cannot tell its process from a later one with the same id.
  for (const std::string bad : {"", "[]", R"({"storage":"/s","mount":"/m","pid":1,"log":"","start_time":9})",
                                R"({"storage":"/s","mount":"/m","pid":0,"daemon_pid":2,"log":"","start_time":9})",
                                R"({"storage":"/s","mount":"/m","pid":-5,"daemon_pid":2,"log":"","start_time":9})",
                                R"({"storage":1,"mount":"/m","pid":1,"daemon_pid":2,"log":"","start_time":9})",
                                R"({"storage":"/s","mount":"/m","pid":1,"daemon_pid":2,"log":""})",
                                R"({"storage":"/s","mount":"/m","pid":1,"daemon_pid":2,"log":"","start_time":0})"}) {
    // The cases refuse an empty text, a non-object, a missing daemon_pid, a pid of zero or below,
    // a non-string storage, and a start time that is missing or zero.
    EXPECT_FALSE(parseDriveRecord(bad)) << bad;
  }
}

TEST(HumanSize, UsesTheLargestUnitWithOneDecimal) {
  // The unit changes at 1024. 1536 / 1024 gives 1.5 KiB, and UINT64_MAX / 2^60 is just under 16,
  // which rounds to "16.0 EiB".
  EXPECT_EQ(humanSize(0), "0 B");
  EXPECT_EQ(humanSize(1023), "1023 B");
  EXPECT_EQ(humanSize(1024), "1.0 KiB");
  EXPECT_EQ(humanSize(1536), "1.5 KiB");
  EXPECT_EQ(humanSize(5ull << 30), "5.0 GiB");
  EXPECT_EQ(humanSize(UINT64_MAX), "16.0 EiB");
}

TEST(Passphrase, TheFirstLineWithoutItsLineEndIsThePassphrase) {
  // Both \n and \r\n end the line; spaces stay, and a leading newline gives an empty passphrase.
  EXPECT_EQ(firstLine("secret\n"), "secret");
  EXPECT_EQ(firstLine("secret\r\nsecond line\n"), "secret");
  EXPECT_EQ(firstLine(" spaced out "), " spaced out ");
  EXPECT_EQ(firstLine("\nsecret"), "");
}

// A daemon that crashes at every mount fills the folder no further than the newest few reports.
TEST(CrashReports, OnlyTheNewestFewAreKept) {
  daemon::test::TempFolder folder{"norvex-crashes"};
  // The variable is pointed at the temporary folder for the test, then restored, or unset if it
  // was absent.
  const char* previous = std::getenv("XDG_STATE_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
  // Writing three more than are kept means exactly the three oldest must be gone.
  const std::size_t written = keptCrashReports + 3;
  for (std::size_t i = 0; i < written; ++i) {
    const std::string path = saveCrashReport("norvexd crash report\npid: 7\nnumber " + std::to_string(i) + "\n");
    EXPECT_TRUE(std::filesystem::exists(path)) << "the newest is kept";
    // Reports come seconds apart; here a little time keeps their times apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::set<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(crashFolder())) {
    if (entry.path().extension() == ".txt") {
      std::string text;
      // Reading up to '\0' takes the whole report; from "number " on, the rest names which report
      // it was.
      std::getline(std::ifstream(entry.path()) >> std::ws, text, '\0');
      kept.insert(text.substr(text.find("number ")));
    }
  }
  std::set<std::string> newest;
  // The expected set holds the last keptCrashReports numbers, from written - keptCrashReports up
  // to written - 1.
  for (std::size_t i = written - keptCrashReports; i < written; ++i) {
    newest.insert("number " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(kept, newest);
  if (previous) {
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

TEST(LastLogLine, IsTheLastNonBlankLineSinceTheStart) {
  daemon::test::TempFolder folder{"norvex-log"};
  const std::string log = (folder.path() / "drive.log").string();
  std::ofstream(log) << "old run: Unable to mount\n";
  // "old run: Unable to mount\n" is 25 bytes long, so reading from 25 skips the earlier run's
  // line.
  const std::uint64_t start = 25;
  { std::ofstream(log, std::ios::app) << "Mounted\nUnable to open /dev/fuse: Permission denied\n\n"; }
  EXPECT_EQ(lastLogLine(log, start), "Unable to open /dev/fuse: Permission denied");
  // An offset past the end and a missing file both give an empty line instead of an error.
  EXPECT_EQ(lastLogLine(log, 1000), "");
  EXPECT_EQ(lastLogLine(log + ".missing", 0), "");
}

} // namespace
} // namespace norvex::tool
