// Runs the built norvexd with chosen environments and reads its console output and exit code.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;

// Result of one daemon run: `exitCode` stays -1 when the child did not exit normally, and `out`
// and `err` hold the whole contents of the files its standard output and standard error went to.
struct DaemonRun {
  int exitCode = -1;
  std::string out; // the logger's console
  std::string err; // the notices about logging
};

// Reads the whole file as bytes. A file that cannot be opened inserts no characters, so the result
// is an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own fixture, so every run starts in a new temporary folder with no files left
// by an earlier test.
class Entry : public testing::Test {
protected:
  // Runs norvexd with exactly `environment` (nothing inherited), in the test's folder. Its pipes
  // live in the test's folder too: in the shared default one, the crash server of a drive the
  // user has mounted would answer.
  DaemonRun run(const std::vector<std::string>& given) {
    // NORVEX_BIN_DIR is a string literal macro pasted in front of the name, so the daemon path is
    // fixed when the test is built.
    const std::string daemon = NORVEX_BIN_DIR "/norvexd";
    const fs::path out = folder_ / "stdout.txt";
    const fs::path err = folder_ / "stderr.txt";
    std::vector<std::string> environment = given;
    // Appended after the caller's entries, so every run's runtime directory is the test's own
    // folder.
    environment.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    // The pointers point into `environment`'s strings, which stay alive in this frame until execve
    // copies them in the child.
    std::vector<char*> envp;
    for (const auto& entry : environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    // execve needs a null pointer to mark the end of the array.
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(daemon.c_str()), nullptr};
    const pid_t child = ::fork();
    // Child: standard input reads from /dev/null, so the daemon sees end of input at once.
    // Standard output and standard error go to the two files, and the working directory is the
    // test folder.
    if (child == 0) {
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nullFd = ::open("/dev/null", O_RDONLY);
      // Exit code 126 marks a failed setup and 127 a failed execve. Neither equals the daemon's
      // 217, so a launch failure shows up as a wrong exit code.
      if (outFd < 0 || errFd < 0 || nullFd < 0 || ::chdir(folder_.c_str()) != 0) {
        ::_exit(126);
      }
      ::dup2(nullFd, 0);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      ::execve(daemon.c_str(), argv, envp.data());
      ::_exit(127);
    }
    DaemonRun result;
    int status = 0;
    // Blocks until the daemon ends by itself; every test here expects it to stop with 217.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // EXPECT rather than ASSERT, so both output files are still read and shown when the child was
    // killed by a signal.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after waitpid, so everything the child wrote is already in the files.
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
  }

  // Declared before `folder_`, so the temporary folder exists when `folder_` is initialised from
  // its path.
  test::TempFolder temp_{"norvex-entry"};
  fs::path folder_ = temp_.path();
};

// The exact standard error text for an unset level; the comparisons are byte for byte, trailing
// newline included.
const std::string levelNotice =
    "Log level not specified, logging to level INFO. Use environment variable ARVENTA_LOG_LEVEL to specify the "
    "severity\n";
// The space before the newline is part of the expected text.
const std::string invalidLevelNotice = "Invalid log level value, logging to level INFO. \n";
const std::string fileNotice = "Log file not specified, logging to console only. Use environment variable "
                               "ARVENTA_LOG_FILE to specify the log file\n";
// Has no trailing newline because messagesOf compares lines that getline has already stripped.
const std::string storageError =
    "main. Error Driver storage location not specified, use ARVENTA_STORAGE environment variable to set.";

// The message parts ("tag@line: " cut off) of the console lines whose tag is `tag`.
std::vector<std::string> messagesOf(const std::string& console, const std::string& tag) {
  // Example: the line `main@12: main: App starting` has '@' at 4, so the tag is `main`. The first
  // ": " is at 7, so the message is `main: App starting`.
  std::vector<std::string> out;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find('@');
    // The search is for colon then space, so the "::" inside qualified tags such as
    // `norvex::daemon::Platform::startCrashHandler` never matches.
    const auto colon = line.find(": ");
    // Lines with no '@' or no ": " are skipped, and the tag must equal everything before the first
    // '@'.
    if (at != std::string::npos && colon != std::string::npos && line.substr(0, at) == tag) {
      out.push_back(line.substr(colon + 2));
    }
  }
  return out;
}

// With no variables set, standard error gets both notices, the level defaults to INFO, and the run
// stops on the missing storage location. The crash handler's failure is logged under its own tag.
TEST_F(Entry, EmptyEnvironmentGivesBothNoticesAndTheStorageError) {
  const DaemonRun result = run({});
  EXPECT_EQ(result.exitCode, 217);
  EXPECT_EQ(result.err, levelNotice + fileNotice);
  EXPECT_EQ(messagesOf(result.out, "main"), (std::vector<std::string>{"main: App starting", storageError}))
      << result.out;
  EXPECT_EQ(messagesOf(result.out, "norvex::daemon::Platform::startCrashHandler"),
            std::vector<std::string>{"Could not start out-of-process exception handler."});
}

// One failing environment: its name, the exact entries passed, and what standard error and the
// `main` records must be.
struct EntryCase {
  const char* name;
  std::vector<std::string> environment;
  std::string err;                   // all of standard error
  std::vector<std::string> messages; // the records tagged "main", in order
};

// Makes gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// Every case exits with 217. At level debug a mountpoint record comes before "App starting",
// printed as '(null)' when ARVENTA_MOUNT is unset. At level error only the error record remains,
// and at level fatal no `main` record remains. The quota cases expect the quota to be parsed even
// with no ARVENTA_METHOD or ARVENTA_KEY set.
const EntryCase cases[] = {
    {"level_debug_logs_the_mount_point",
     {"ARVENTA_LOG_LEVEL=debug"},
     fileNotice,
     {"main: mountpoint: '(null)' (loaded from syncsetting - on load, credentials should be read as well)",
      "main: App starting", storageError}},
    {"level_d_with_mount",
     {"ARVENTA_LOG_LEVEL=D", "ARVENTA_MOUNT=/mnt/x"},
     fileNotice,
     {"main: mountpoint: '/mnt/x' (loaded from syncsetting - on load, credentials should be read as well)",
      "main: App starting", storageError}},
    {"level_none_is_invalid",
     {"ARVENTA_LOG_LEVEL=NONE"},
     invalidLevelNotice + fileNotice,
     {"main: App starting", storageError}},
    {"level_digit_is_invalid",
     {"ARVENTA_LOG_LEVEL=4"},
     invalidLevelNotice + fileNotice,
     {"main: App starting", storageError}},
    {"level_empty_is_invalid",
     {"ARVENTA_LOG_LEVEL="},
     invalidLevelNotice + fileNotice,
     {"main: App starting", storageError}},
    {"level_error_hides_info", {"ARVENTA_LOG_LEVEL=error"}, fileNotice, {storageError}},
    {"level_fatal_hides_the_error", {"ARVENTA_LOG_LEVEL=fatal"}, fileNotice, {}},
    {"mount_missing",
     {"ARVENTA_STORAGE=/srv/s"},
     levelNotice + fileNotice,
     {"main: App starting", "main. Error Mount point not specified, use ARVENTA_MOUNT environment variable to set."}},
    {"method_unknown",
     {"ARVENTA_STORAGE=/srv/s", "ARVENTA_MOUNT=/mnt/m", "ARVENTA_METHOD=AES"},
     levelNotice + fileNotice,
     {"main: App starting", "main. Error Encryption mode 'AES', use ARVENTA_METHOD environment variable to set. "
                            "Possible values are AES_CTR_128, AES_CTR_256"}},
    {"key_missing",
     {"ARVENTA_STORAGE=/srv/s", "ARVENTA_MOUNT=/mnt/m", "ARVENTA_METHOD=AES_CTR_128"},
     levelNotice + fileNotice,
     {"main: App starting", "main. Error Encryption key not specified, use ARVENTA_KEY environment variable to set."}},
    {"quota_missing",
     {"ARVENTA_STORAGE=/srv/s", "ARVENTA_MOUNT=/mnt/m", "ARVENTA_METHOD=AES_CTR_128", "ARVENTA_KEY=00"},
     levelNotice + fileNotice,
     {"main: App starting", "main. Error invalid stoll argument"}},
    {"quota_out_of_range",
     {"ARVENTA_STORAGE=/srv/s", "ARVENTA_MOUNT=/mnt/m", "ARVENTA_QUOTA=99999999999999999999"},
     levelNotice + fileNotice,
     {"main: App starting", "main. Error stoll argument out of range"}},
};

// Adds the table row as the test parameter to Entry's run helper.
class EntryFailure : public Entry, public testing::WithParamInterface<EntryCase> {};

TEST_P(EntryFailure, LogsTheErrorAndExits217) {
  const DaemonRun result = run(GetParam().environment);
  EXPECT_EQ(result.exitCode, 217);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(messagesOf(result.out, "main"), GetParam().messages) << result.out;
}

// The test names come from each case's `name`, so these must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, EntryFailure, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a log file, standard error carries only the "Logging to file" line and no notices. The
// console still gets the records, and the file gets them with severity and bracket prefixes. The
// `logs` subfolder does not exist before the run.
TEST_F(Entry, LogFileGetsTheRecordsAndStderrStaysPut) {
  const fs::path log = folder_ / "logs" / "norvexd.log";
  const DaemonRun result = run({"ARVENTA_LOG_LEVEL=info", "ARVENTA_LOG_FILE=" + log.string()});
  EXPECT_EQ(result.exitCode, 217);
  EXPECT_EQ(result.err, "Logging to file " + log.string() + "\n");
  EXPECT_EQ(messagesOf(result.out, "main"),
            (std::vector<std::string>{"Redirecting stderr to file ", "main: App starting", storageError}));
  const std::string file = readFile(log);
  EXPECT_NE(file.find(" INFO  ["), std::string::npos) << file;
  EXPECT_NE(file.find("] Redirecting stderr to file \n"), std::string::npos) << file;
  EXPECT_NE(file.find(" ERROR ["), std::string::npos) << file;
  EXPECT_NE(file.find("] " + storageError + "\n"), std::string::npos) << file;
}

// The log path is a symbolic link to a file that already exists. The daemon must report the link
// as its first `main` record and leave the target's text as it was. `.at(0)` throws if no such
// record exists.
TEST_F(Entry, LogFileThatIsALinkIsRefusedAndItsTargetUntouched) {
  const fs::path target = folder_ / "elsewhere.txt";
  std::ofstream(target) << "not a log\n";
  const fs::path log = folder_ / "norvexd.log";
  fs::create_symlink(target, log);
  const DaemonRun result = run({"ARVENTA_LOG_LEVEL=info", "ARVENTA_LOG_FILE=" + log.string()});
  EXPECT_EQ(result.exitCode, 217);
  EXPECT_EQ(messagesOf(result.out, "main").at(0),
            "Could not open the log file: Failed opening file " + log.string() + " for writing: it is a symbolic link")
      << result.out;
  EXPECT_EQ(readFile(target), "not a log\n");
}

// With no log file, the test folder, which is also XDG_RUNTIME_DIR, holds only the two files run()
// made after the daemon ends. The names are sorted because directory_iterator gives no fixed
// order.
TEST_F(Entry, WithoutLogFileNothingIsWritten) {
  run({});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
}

} // namespace
} // namespace norvex::daemon
