// The controlling application's own logic, without a daemon: the protocol peer line by line, the
// console commands, byte counts, the key file rules and what a daemon exit tells the person.
#include "console_commands.h"
#include "control_peer.h"
#include "daemon_exit.h"
#include "drive_key.h"
#include "mount_options.h"
#include "storage_usage.h"
#include "support/temp_folder.h"
#include "support/thrown_message.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// Appends the newline that ends every protocol line, so input fed to the peer and the output
// expected from it read as whole lines.
std::string line(const std::string& text) { return text + "\n"; }

// One peer is traced through a held poll, a ready request split across two receives, and the event
// queue; the answer to a poll always carries that poll's own id.
TEST(ControlPeer, HoldsEachPollUntilThereIsAnEventAndAnswersReadyAtOnce) {
  ControlPeer peer;
  std::vector<std::int64_t> readyPids;
  peer.onReady = [&](std::int64_t pid) { readyPids.push_back(pid); };

  // Poll 1 stays open with nothing to send; the size event queued further down is answered under
  // id 1.
  peer.receive(line(R"({"body":null,"id":1,"request":"poll"})"));
  EXPECT_EQ(peer.takeOutgoing(), "") << "a poll waits for an event";
  EXPECT_TRUE(peer.pollWaiting());

  // A line may arrive in pieces.
  peer.receive(R"({"body":{"pid":4711},"id":2,)");
  // The first half has no newline yet, so nothing is parsed and nothing is answered.
  EXPECT_EQ(peer.takeOutgoing(), "");
  peer.receive(line(R"("request":"ready"})"));
  // The ready request is answered with a null body even while poll 1 is still held, and onReady
  // receives the pid taken from the body.
  EXPECT_EQ(peer.takeOutgoing(), line(R"({"body":null,"id":2})"));
  EXPECT_EQ(readyPids, std::vector<std::int64_t>{4711});

  // An event queued while a poll is held answers that poll at once, so pollWaiting turns false;
  // the size travels as a decimal string, not a JSON number.
  peer.queueEvent(sizeEvent(8192));
  EXPECT_EQ(peer.takeOutgoing(), line(R"({"body":{"event":"size_info","size":"8192"},"id":1})"));
  EXPECT_FALSE(peer.pollWaiting());

  // Events wait for the next poll; of several sizes only the newest is sent.
  peer.queueEvent(logEvent("DEBUG"));
  // The log event keeps its place ahead of the sizes, and size 2 replaces size 1; polls 3 and 4
  // therefore get the log and then size 2, and size 1 is never sent.
  peer.queueEvent(sizeEvent(1));
  peer.queueEvent(sizeEvent(2));
  peer.receive(line(R"({"body":null,"id":3,"request":"poll"})"));
  EXPECT_EQ(peer.takeOutgoing(), line(R"({"body":{"event":"log","level":"DEBUG"},"id":3})"));
  peer.receive(line(R"({"body":null,"id":4,"request":"poll"})"));
  EXPECT_EQ(peer.takeOutgoing(), line(R"({"body":{"event":"size_info","size":"2"},"id":4})"));

  // After an exit nothing more is queued.
  peer.queueEvent(exitEvent(true));
  // The size queued after the exit is dropped. exitQueued turns true as soon as the exit is
  // queued, but exitDelivered turns true only once a poll has carried it.
  peer.queueEvent(sizeEvent(3));
  EXPECT_TRUE(peer.exitQueued());
  EXPECT_FALSE(peer.exitDelivered());
  peer.receive(line(R"({"body":null,"id":5,"request":"poll"})"));
  EXPECT_EQ(peer.takeOutgoing(), line(R"({"body":{"event":"exit_clean"},"id":5})"));
  EXPECT_TRUE(peer.exitDelivered());
  // Once the exit has been delivered, a further poll gets no answer at all.
  peer.receive(line(R"({"body":null,"id":6,"request":"poll"})"));
  EXPECT_EQ(peer.takeOutgoing(), "");
}

// Each malformed line reports exactly one problem. A line whose id is a number still gets a
// null-body answer under that id, while a line without an id, or with a string id, gets no answer.
TEST(ControlPeer, OddLinesAreReportedAndRequestsWithAnIdStillAnswered) {
  struct Case {
    std::string received;
    std::string answer;
  };
  // The inputs are text that is not JSON, a JSON array, a poll with no id, a poll whose id is the
  // string "7", an unknown request name, and a ready request whose body has no pid.
  const std::vector<Case> cases = {
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"request":"poll"})", ""},
      {R"({"id":"7","request":"poll"})", ""},
      {R"({"id":7,"request":"later"})", R"({"body":null,"id":7})"},
      {R"({"id":8,"request":"ready","body":{}})", R"({"body":null,"id":8})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    ControlPeer peer;
    int problems = 0;
    peer.onProblem = [&](const std::string&) { ++problems; };
    // A ready request whose body lacks the pid counts as a problem and must never reach onReady.
    peer.onReady = [](std::int64_t) { ADD_FAILURE() << "no ready without a pid"; };
    peer.receive(line(c.received));
    EXPECT_EQ(problems, 1);
    // An empty answer in the table means that nothing is written, not even an empty line.
    EXPECT_EQ(peer.takeOutgoing(), c.answer.empty() ? "" : line(c.answer));
  }
}

// The daemon's exit codes as norvex reads them back: each code the daemon names gets its own
// sentence (a refusal names the storage folder), an unknown one the general one, and norvex passes
// the code on (0 for a normal run). The log is pointed to only where it holds the reason.
TEST(DaemonExit, EachCodeTheDaemonNamesHasItsSentence) {
  // In ExitStatus, true in the first field carries the daemon's exit code in the second; false
  // means the process was ended by the signal in the third field.
  const struct {
    ExitStatus status;
    const char* sentence;
    // This is the code norvex itself exits with. The daemon's normal code 4 becomes 0, other codes
    // pass through, and a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
    int toolCode;
    // The refusals with codes 219 to 222 get no hint, because their sentence already gives the
    // reason and what to do.
    const char* hint; // with the log in /l and level WARNING
  } cases[] = {
      {{true, daemon::exitNormal, 0}, "norvexd stopped normally (exit code 4)", 0, ""},
      {{true, daemon::exitNotRun, 0},
       "norvexd stopped before the drive was mounted (exit code 209)",
       209,
       "see the log at /l"},
      {{true, daemon::exitMountRefused, 0},
       "norvexd could not mount the drive; is the mount point free? (exit code 215)",
       215,
       "see the log at /l"},
      {{true, daemon::exitException, 0}, "norvexd stopped on an error (exit code 217)", 217, "see the log at /l"},
      {{true, daemon::exitStorageInUse, 0},
       "The storage folder '/s' is already in use by another norvexd, or by norvex ls, cat, export or import: the "
       "drive is mounted already (norvex status lists your drives; unmount it there first) or one of those "
       "commands is still at work. Nothing was mounted (exit code 219)",
       219,
       ""},
      {{true, daemon::exitNameListNotRegular, 0},
       "The storage folder's name list '/s/.iv_list' is not a regular file (a folder, link or special file); "
       "norvexd left it untouched and mounted nothing. Put the drive's own .iv_list back in its place (exit code "
       "220)",
       220,
       ""},
      {{true, daemon::exitKeyRefused, 0},
       "The key does not open this storage folder '/s'; nothing in it was changed. Give the key that belongs to it "
       "with --key-file (exit code 221)",
       221,
       ""},
      {{true, daemon::exitCipherLibrary, 0},
       "norvexd's start-up check of the cipher library (OpenSSL) failed: the installed library gives other answers "
       "than it must, so nothing was mounted or written. Reinstall the system's OpenSSL library (exit code 222)",
       222,
       ""},
      {{true, daemon::exitExecFailed, 0}, "norvexd could not be run (exit code 127)", 127, "see the log at /l"},
      {{true, 1, 0}, "norvexd failed (exit code 1)", 1, "see the log at /l"},
      {{false, 0, SIGKILL},
       "norvexd was ended by SIGKILL (signal 9); if the drive is still listed, unmount it with fusermount3 -u",
       128 + SIGKILL,
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeDaemonExit(c.status, "/s"), c.sentence);
    EXPECT_EQ(toolExitCode(c.status), c.toolCode) << c.sentence;
    // The hint is asked for with log file "/l", level WARNING and the flag saying this run wrote
    // to that file, so each case whose reason is in the log names "/l".
    EXPECT_EQ(logHint(c.status, "/l", "WARNING", true), c.hint) << c.sentence;
  }
}

// Where the log is said to hold the reason: in the file this run wrote to, on this terminal, or
// nowhere at FATAL.
TEST(DaemonExit, TheLogIsNamedOnlyWhereItHoldsTheReason) {
  // exitException stands for a failure whose reason only the log holds.
  const ExitStatus error{true, daemon::exitException, 0};
  EXPECT_EQ(logHint(error, "/l", "error", true), "see the log at /l");
  // With the flag false, the log did not go to "/l" on this run, so even though a path is given
  // the hint stays empty.
  EXPECT_EQ(logHint(error, "/l", "error", false), "");
  // No file and the flag false: the log went to this terminal, so the hint points to the text
  // above.
  EXPECT_EQ(logHint(error, "", "INFO", false), "its log above says more");
  // At FATAL, errors are never logged, so the hint suggests a level that shows them instead of
  // naming the file.
  EXPECT_EQ(logHint(error, "/l", "FATAL", true),
            "at log level FATAL norvexd logs no errors; mount again with --log-level ERROR to see why");
  // Level names are matched without regard to case: "VERB" shows errors and "fatal" does not.
  EXPECT_TRUE(logLevelShowsErrors("VERB"));
  EXPECT_FALSE(logLevelShowsErrors("fatal"));
}

TEST(ConsoleCommands, ParseIntoEventsOrMessages) {
  // Each parsed event is turned into its serialized JSON, with " manual" appended for a size typed
  // by hand; anything that is not an event maps to "-".
  auto eventOf = [](const std::string& text) {
    const ConsoleCommand command = parseConsoleCommand(text);
    const auto* event = std::get_if<ConsoleEvent>(&command);
    return event ? event->event.serialize() + (event->manualSize ? " manual" : "") : std::string("-");
  };
  EXPECT_EQ(eventOf("exit"), R"({"event":"exit"})");
  // Blanks around and between words are dropped, and the two words "exit clean" parse the same as
  // "exit_clean".
  EXPECT_EQ(eventOf("  exit   clean "), R"({"event":"exit_clean"})");
  EXPECT_EQ(eventOf("exit_clean"), R"({"event":"exit_clean"})");
  // The log level is passed on exactly as typed, in lower case, and is not checked here.
  EXPECT_EQ(eventOf("log verb"), R"({"event":"log","level":"verb"})");
  EXPECT_EQ(eventOf("size 1048576"), R"({"event":"size_info","size":"1048576"} manual)");
  // These are refused with a message: a size that is missing, negative, followed by a letter, or
  // beyond 64 bits; exit with an unknown word; log without a level; and an unknown command.
  for (const std::string bad : {"size", "size -1", "size 12x", "size 99999999999999999999", "exit now", "log", "x"}) {
    EXPECT_TRUE(std::holds_alternative<ConsoleError>(parseConsoleCommand(bad))) << bad;
  }
  // A line of only blanks parses to monostate, meaning nothing to do rather than an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parseConsoleCommand("   ")));
  EXPECT_TRUE(std::holds_alternative<ConsoleHelp>(parseConsoleCommand("help")));
}

TEST(ConsoleCommands, DeletingTheStorageNeedsItsNameTyped) {
  const std::string storage = "/home/ann/.local/share/norvex/storage";
  // Only the storage folder's last path step confirms the deletion, after blanks and tabs around
  // it are trimmed. Any other case, a longer name, the full path or a partial path is refused.
  EXPECT_TRUE(confirmsDeletion("storage", storage));
  EXPECT_TRUE(confirmsDeletion("  storage\t", storage));
  for (const std::string& no :
       std::vector<std::string>{"", "y", "yes", "Storage", "storage2", storage, "norvex/storage"}) {
    EXPECT_FALSE(confirmsDeletion(no, storage)) << no;
  }
}

// The wait before the next walk is a hundred times the walk's length, but never less than the 2000
// ms minimum passed in.
TEST(StorageUsage, AWalkIsRepeatedNoSoonerThanAHundredTimesItsLength) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds walk, next;
  };
  // With 15 ms, 100 × 15 = 1500 ms is below the minimum, so the wait is 2000 ms; with 350 ms it is
  // 35,000 ms.
  const Case cases[] = {
      {milliseconds(0), milliseconds(2000)},                  // an empty folder: the shortest wait
      {milliseconds(15), milliseconds(2000)},                 // a small folder
      {milliseconds(350), milliseconds(35'000)},              // 100,000 files: 1% of a core
      {milliseconds::max(), milliseconds::max() / 100 * 100}, // no overflow
  };
  for (const auto& c : cases) {
    // For milliseconds::max() the expected value is max / 100 * 100: dividing before multiplying
    // keeps the result at or below max instead of wrapping around.
    EXPECT_EQ(nextUsageCheck(c.walk, milliseconds(2000)), c.next) << c.walk.count();
  }
}

TEST(MountOptions, ByteCountsTakeBinarySuffixesAndStayWithinSigned64Bits) {
  // Suffixes are binary and case-insensitive as used here: k is 2^10, G is 2^30 and T is 2^40, so
  // "3k" is 3 × 1024 = 3072.
  EXPECT_EQ(parseByteCount("0"), 0u);
  EXPECT_EQ(parseByteCount("1048576"), 1048576u);
  EXPECT_EQ(parseByteCount("20G"), 20ull << 30);
  EXPECT_EQ(parseByteCount("3k"), 3072u);
  EXPECT_EQ(parseByteCount("2T"), 2ull << 40);
  // 2^63 − 1 is the largest count accepted, so that the value fits a signed 64-bit integer.
  EXPECT_EQ(parseByteCount("9223372036854775807"), 9223372036854775807ull);
  // Both 9223372036854775808 and 8388608T (2^23 × 2^40) equal 2^63, one past the limit. A unit
  // with a trailing B, a fraction, a bare suffix and a leading blank are refused as well.
  for (const std::string bad : {"", "G", "-1", "1.5G", "10GB", "9223372036854775808", "8388608T", " 1"}) {
    EXPECT_FALSE(parseByteCount(bad)) << bad;
  }
}

// Options that would let the storage folder's contents act on the system are refused at once.
TEST(MountOptions, SuidAndDevAreRefusedWithTheReason) {
  const struct {
    std::string options;
    // This names the option whose refusal message must appear; " dev" shows that a leading blank
    // does not get an option through.
    std::string refused; // empty: accepted
  } cases[] = {{"allow_other,max_read=65536", ""}, {"nosuid,nodev", ""}, {"allow_other,suid", "suid"}, {" dev", "dev"}};
  for (const auto& c : cases) {
    CLI::App app;
    MountOptions options;
    addMountOptions(app, options);
    // The strings live in a vector so their c_str pointers stay valid while argv is parsed;
    // argv[0] is the program name, which parse skips.
    const std::vector<std::string> arguments{"-o", c.options};
    std::vector<const char*> argv{"mount"};
    for (const auto& argument : arguments) {
      argv.push_back(argument.c_str());
    }
    // Both outcomes are checked against the table: a parse that succeeds must have nothing
    // refused, and a ValidationError must quote the refusal for that option.
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
      EXPECT_EQ(c.refused, "") << c.options;
    } catch (const CLI::ValidationError& error) {
      EXPECT_NE(c.refused, "") << c.options << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("The mount option " + c.refused + " is refused"), std::string::npos)
          << error.what();
    }
  }
}

// Each test gets a fresh temporary root. Neither the key file's folders nor the storage folder
// exist until a test creates them.
class DriveKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyFile = (root / "config" / "norvex" / "key").string();
    storage = (root / "storage").string();
  }
  void writeKey(const std::string& text) {
    fs::create_directories(fs::path(keyFile).parent_path());
    // Creating the ofstream truncates the file, so each call replaces the key written before.
    std::ofstream(keyFile) << text;
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The message of the failed load, "(no exception)" when it loads.
  std::string errorOf(const std::string& method) {
    // thrownMessage catches any std::exception thrown by loadOrCreateKey and returns its message.
    return daemon::test::thrownMessage<std::exception>(
        [&] { loadOrCreateKey(keyFile, storage, method, noPassphrase); });
  }

  // This is the passphrase callback; the test fails if it is ever called, because every key file
  // here is plain hex.
  static daemon::SecretString noPassphrase() {
    ADD_FAILURE() << "a plain key file needs no passphrase";
    return "";
  }

  daemon::test::TempFolder temp{"norvex-key"};
  fs::path root = temp.path();
  std::string keyFile, storage;
};

TEST_F(DriveKeyTest, FirstUseCreatesAPrivateKeyOfTheMethodsLength) {
  // The storage folder does not exist yet, so a key is created, with AES_CTR_128 giving 16 bytes,
  // which is 32 hex digits.
  const DriveKey key = loadOrCreateKey(keyFile, storage, "AES_CTR_128", noPassphrase);
  EXPECT_TRUE(key.created);
  EXPECT_EQ(key.method, "AES_CTR_128");
  EXPECT_EQ(key.hex.size(), 32u);
  struct stat status {};
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  // The new key file is readable and writable by its owner only, and the folder created for it is
  // private to the owner (0700).
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(keyFile).parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // With no method asked for, the existing key's 32 digits choose AES_CTR_128.
  const DriveKey again = loadOrCreateKey(keyFile, storage, "", noPassphrase);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.hex, key.hex);
  EXPECT_EQ(again.method, "AES_CTR_128") << "the method follows the key's length";

  // A missing key file with no method asked for gets a new 64-digit AES_CTR_256 key.
  const DriveKey other = loadOrCreateKey((root / "other.key").string(), storage, "", noPassphrase);
  EXPECT_EQ(other.method, "AES_CTR_256");
  EXPECT_EQ(other.hex.size(), 64u);
  EXPECT_NE(other.hex.substr(0, 32), key.hex) << "every key is new";
}

TEST_F(DriveKeyTest, ExistingKeysAreCheckedAndStorageWithNamesNeverGetsANewKey) {
  fs::create_directories(storage);
  // The storage folder now exists but is empty, so a key may still be created.
  EXPECT_EQ(errorOf(""), "(no exception)") << "an empty storage folder may get a new key";
  // Removing the key forces the next call to try creating one again.
  fs::remove(keyFile);
  // An item in the storage folder makes creating a key an error, and no key file is left behind.
  std::ofstream(storage + "/12") << "x";
  EXPECT_NE(errorOf("").find("already holds files"), std::string::npos);
  EXPECT_FALSE(fs::exists(keyFile));

  // A leading blank, the trailing newline and mixed case still count as 32 valid digits.
  writeKey(" 0123456789ABCDEF0123456789abcdef\n");
  EXPECT_EQ(errorOf(""), "(no exception)") << "blanks and upper case are accepted";
  // Asking for AES_CTR_256 with a 32-digit key is refused, and the message gives both lengths.
  EXPECT_NE(errorOf("AES_CTR_256").find("has 32 digits, but AES_CTR_256 needs 64"), std::string::npos);
  // The last character 'g' is not a hex digit, so the key is refused even though its length is
  // right.
  writeKey("0123456789abcdef0123456789abcdeg");
  EXPECT_NE(errorOf("").find("must hold 32 or 64 hexadecimal digits"), std::string::npos);
  writeKey("0123");
  EXPECT_NE(errorOf("").find("must hold 32 or 64 hexadecimal digits"), std::string::npos);
  // The refused key text "0123" must not appear in the error message.
  EXPECT_EQ(errorOf("").find("0123"), std::string::npos) << "the key never appears in a message";
}

} // namespace
} // namespace norvex::tool
