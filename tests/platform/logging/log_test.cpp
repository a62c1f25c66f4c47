/*
 * Tests the logging layer: severity names and the configured maximum, the tag cut from
 * __PRETTY_FUNCTION__, the console line each record makes, and the rolling file sink. Records are
 * seen through LogCapture, which collects console lines while it lives, and through the files that
 * addRollingFile writes. RepeatLimit is checked directly with fixed time points. The file tests
 * show its effect, one copy of a repeated text. They also show that a log file and its folder get
 * private modes and that links and other non-regular items at the path are refused.
 */
#include "platform/logging/log.h"
#include "platform/logging/repeat_limit.h"

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

using log::Severity;

struct FromStringCase {
  const char* text;
  Severity expected;
};

// Only the first character decides, in either case: "Dxyz" is debug, while a digit, an empty text,
// a leading space, an unknown letter or a non-ASCII first byte all give none.
const FromStringCase fromStringCases[] = {
    {"FATAL", Severity::fatal},     {"f", Severity::fatal},       {"error", Severity::error},
    {"E", Severity::error},         {"WARN", Severity::warning},  {"warning", Severity::warning},
    {"INFO", Severity::info},       {"i", Severity::info},        {"debug", Severity::debug},
    {"D", Severity::debug},         {"Dxyz", Severity::debug},    {"VERB", Severity::verbose},
    {"verbose", Severity::verbose}, {"NONE", Severity::none},     {"none", Severity::none},
    {"4", Severity::none},          {"", Severity::none},         {" info", Severity::none},
    {"x", Severity::none},          {"\xC3\xA9", Severity::none},
};

TEST(Severity, FromStringTakesTheFirstCharacterOnly) {
  for (const auto& c : fromStringCases) {
    EXPECT_EQ(log::severityFromString(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Severity, ToStringNamesEachValue) {
  // Values outside 1 to 6, here 0, 7 and -1, all come out as "NONE".
  const std::pair<int, const char*> cases[] = {{0, "NONE"},  {1, "FATAL"}, {2, "ERROR"}, {3, "WARN"}, {4, "INFO"},
                                               {5, "DEBUG"}, {6, "VERB"},  {7, "NONE"},  {-1, "NONE"}};
  for (const auto& [value, name] : cases) {
    EXPECT_STREQ(log::severityToString(static_cast<Severity>(value)), name) << value;
  }
}

TEST(Severity, NamesReadBackAsTheirSeverity) {
  for (int value = 1; value <= 6; ++value) {
    const auto severity = static_cast<Severity>(value);
    EXPECT_EQ(log::severityFromString(log::severityToString(severity)), severity);
  }
}

TEST(Severity, MaximumGatesRecordsAndNoneIsNeverEnabled) {
  // Lower values are more severe: setting warning (3) leaves fatal (1) and warning enabled and
  // turns info (4) off.
  log::setMaxSeverity(Severity::warning);
  EXPECT_EQ(log::maxSeverity(), Severity::warning);
  EXPECT_TRUE(log::enabled(Severity::fatal));
  EXPECT_TRUE(log::enabled(Severity::warning));
  EXPECT_FALSE(log::enabled(Severity::info));
  EXPECT_FALSE(log::enabled(Severity::none));
  log::setMaxSeverity(Severity::verbose);
  EXPECT_TRUE(log::enabled(Severity::verbose));
  EXPECT_FALSE(log::enabled(Severity::none));
}

} // namespace

// Members whose __PRETTY_FUNCTION__ the tag is cut from.
class TagProbe {
public:
  std::string member() const { return log::functionTag(__PRETTY_FUNCTION__); }
  // Inside the lambda, __PRETTY_FUNCTION__ names the lambda itself, and the tag must fall back to
  // the enclosing member.
  std::string lambdaInMember() {
    return [](int) { return log::functionTag(__PRETTY_FUNCTION__); }(0);
  }
  // Returns the raw text, so functionTag is applied outside the member to the same string it would
  // have seen inside.
  static const char* staticMember(int, const char*) { return __PRETTY_FUNCTION__; }
  // The pair<T, T>* return type puts a comma and angle brackets before the name, which the tag
  // must skip.
  template <class T> std::pair<T, T>* templateMember(T) {
    tag = log::functionTag(__PRETTY_FUNCTION__);
    return nullptr;
  }
  std::string operator()(int) const { return log::functionTag(__PRETTY_FUNCTION__); }
  TagProbe& operator<<(int) {
    tag = log::functionTag(__PRETTY_FUNCTION__);
    return *this;
  }
  std::string tag;
};

TEST(FunctionTag, QualifiedNameWithoutReturnTypeOrParameters) {
  TagProbe probe;
  EXPECT_EQ(probe.member(), "norvex::daemon::TagProbe::member");
  EXPECT_EQ(probe.lambdaInMember(), "norvex::daemon::TagProbe::lambdaInMember");
  EXPECT_EQ(log::functionTag(TagProbe::staticMember(0, nullptr)), "norvex::daemon::TagProbe::staticMember");
  probe.templateMember(1);
  EXPECT_EQ(probe.tag, "norvex::daemon::TagProbe::templateMember");
  EXPECT_EQ(probe(0), "norvex::daemon::TagProbe::operator()");
  probe << 1;
  EXPECT_EQ(probe.tag, "norvex::daemon::TagProbe::operator<<");

  // Fixed texts in the form __PRETTY_FUNCTION__ takes cover more shapes than the probe: return
  // types with templates and commas, const members and lambda suffixes.
  const std::pair<const char*, const char*> texts[] = {
      {"int main()", "main"},
      {"void norvex::daemon::DriverThread::exec()", "norvex::daemon::DriverThread::exec"},
      {"bool norvex::daemon::Platform::startCrashHandler(std::u16string)",
       "norvex::daemon::Platform::startCrashHandler"},
      {"const char* norvex::daemon::log::severityToString(Severity)", "norvex::daemon::log::severityToString"},
      {"std::map<int, std::basic_string<char> > norvex::daemon::X::f(std::map<int, int>) const",
       "norvex::daemon::X::f"},
      {"norvex::daemon::X::run()::<lambda(int)>", "norvex::daemon::X::run"},
      // Operators: their brackets and parentheses belong to the name.
      {"norvex::daemon::X& norvex::daemon::X::operator<<(int)", "norvex::daemon::X::operator<<"},
      {"bool norvex::daemon::X::operator<(const norvex::daemon::X&) const", "norvex::daemon::X::operator<"},
      {"bool norvex::daemon::X::operator>(const norvex::daemon::X&) const", "norvex::daemon::X::operator>"},
      {"void norvex::daemon::X::operator()(int)", "norvex::daemon::X::operator()"},
      {"void norvex::daemon::X::operator()(int)::<lambda()>", "norvex::daemon::X::operator()"},
      {"norvex::daemon::X::operator bool() const", "norvex::daemon::X::operator bool"},
      {"std::vector<int> norvex::daemon::X::operator[](std::size_t)", "norvex::daemon::X::operator[]"},
      {"void norvex::daemon::X::operatorCount(int)", "norvex::daemon::X::operatorCount"},
  };
  for (const auto& [pretty, tag] : texts) {
    EXPECT_EQ(log::functionTag(pretty), tag) << pretty;
  }
}

TEST(Record, ConsoleLineHasTagLineAndMessage) {
  log::init(Severity::verbose);
  test::LogCapture capture;
  // __LINE__ + 1 is the line of the record below, which the console line shows after the "@".
  const int line = __LINE__ + 1;
  // The null const char* prints as "(null)", and the UTF-16 literal is written out as UTF-8 bytes,
  // as the expected text shows.
  LOG_WARNING << "count " << 3 << ' ' << u"\u00E9\U0001F600" << ' ' << static_cast<const char*>(nullptr);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].severity, Severity::warning);
  EXPECT_EQ(capture.lines()[0].line, "norvex::daemon::Record_ConsoleLineHasTagLineAndMessage_Test::TestBody@" +
                                         std::to_string(line) + ": count 3 \xC3\xA9\xF0\x9F\x98\x80 (null)");
}

TEST(Record, FixedTagStandsForTheFunction) {
  test::LogCapture capture(Severity::info);
  const int line = __LINE__ + 1;
  // The given tag "main" stands where the function's qualified name would be; the debug record
  // below is dropped because the capture sets the maximum to info.
  NORVEX_LOG_AS(Severity::info, "main") << "main: Stopping FS thread";
  NORVEX_LOG_AS(Severity::debug, "main") << "not written";
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].line, "main@" + std::to_string(line) + ": main: Stopping FS thread");
}

TEST(Record, MutableNullPointerPrintsNull) {
  test::LogCapture capture;
  char* missing = nullptr;
  // A non-const char* is handled like a const one and also prints as "(null)".
  LOG_INFO << "value: '" << missing << "' end";
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "value: '(null)' end");
}

TEST(Record, DisabledRecordEvaluatesNothing) {
  test::LogCapture capture(Severity::info);
  int evaluated = 0;
  const auto expensive = [&] { return ++evaluated; };
  // With the maximum at info, neither the debug nor the verbose record runs its stream expression,
  // so expensive() is not called; the info record below calls it once.
  LOG_DEBUG << expensive();
  LOG_VERBOSE << expensive();
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(capture.lines().empty());
  LOG_INFO << expensive();
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(capture.lines().size(), 1u);
}

class RollingFile : public testing::Test {
protected:
  void TearDown() override {
    log::init(Severity::info); // drops the file sinks
  }
  // Reads a file back as lines without their line ends, for exact or pattern checks.
  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  test::TempFolder temp_{"norvex-log"};
  std::filesystem::path folder_ = temp_.path();
};

TEST_F(RollingFile, LineFormat) {
  log::init(Severity::verbose);
  const auto file = folder_ / "norvex.log";
  // 5242880 bytes (5 MiB) per file and 30 files; three short records are far too few to roll.
  log::addRollingFile(file.string(), 5242880, 30);
  const int line = __LINE__ + 1;
  LOG_INFO << "App starting " << u"\u20AC";
  LOG_ERROR << "failed";
  LOG_VERBOSE << "traffic";
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 3u);
  const std::string tag = "norvex::daemon::RollingFile_LineFormat_Test::TestBody";
  // Each file line is a millisecond timestamp, the severity padded to five characters ("INFO ",
  // "ERROR", "VERB "), the thread id in brackets, then tag@line in brackets and the message.
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
  const std::string thread = R"( \[)" + std::to_string(::gettid()) + R"(\] )";
  EXPECT_TRUE(std::regex_match(written[0], std::regex(stamp + "INFO " + thread + R"(\[)" + tag + "@" +
                                                      std::to_string(line) + R"(\] App starting \xE2\x82\xAC)")))
      << written[0];
  EXPECT_TRUE(std::regex_match(written[1], std::regex(stamp + "ERROR" + thread + R"(\[)" + tag + "@" +
                                                      std::to_string(line + 1) + R"(\] failed)")))
      << written[1];
  EXPECT_TRUE(std::regex_match(written[2], std::regex(stamp + "VERB " + thread + R"(\[)" + tag + "@" +
                                                      std::to_string(line + 2) + R"(\] traffic)")))
      << written[2];
}

// A warning that comes at every listing reaches the file once; the captures still see each one.
TEST_F(RollingFile, ARepeatedWarningIsWrittenOnce) {
  log::init(Severity::info);
  const auto file = folder_ / "norvex.log";
  log::addRollingFile(file.string(), 5242880, 30);
  test::LogCapture capture;
  // The first text never changes, so each later copy falls inside its window; the second differs
  // on each pass. Five passes give 1 + 5 = 6 file lines from 10 records, and the capture still
  // gets all 10.
  for (int listing = 0; listing < 5; ++listing) {
    LOG_WARNING << "Left out of the listing: a planted item";
    LOG_WARNING << "Listing number " << listing;
  }
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 6u);
  EXPECT_NE(written[0].find("Left out of the listing: a planted item"), std::string::npos) << written[0];
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_NE(written[i].find("Listing number " + std::to_string(i - 1)), std::string::npos) << written[i];
  }
  EXPECT_EQ(capture.lines().size(), 10u);
}

TEST(RepeatLimit, OneRecordOfATextPerWindowAndTheNextSaysHowManyWereLeftOut) {
  using namespace std::chrono_literals;
  // A window of 10 minutes and room for two texts. admit returns 0 for a text to write and nullopt
  // for one to drop. Once the window has passed, it returns the number dropped in the meantime:
  // "a" at 10 min comes back with 2, for the copies at 1 and 9 min.
  log::RepeatLimit limit(10min, 2);
  const log::RepeatLimit::Clock::time_point start{};
  EXPECT_EQ(limit.admit("a", start), 0u);
  EXPECT_EQ(limit.admit("a", start + 1min), std::nullopt);
  EXPECT_EQ(limit.admit("a", start + 9min), std::nullopt);
  EXPECT_EQ(limit.admit("b", start + 9min), 0u);
  // The window counts as passed at exactly 10 minutes after its start, and a new one begins here.
  EXPECT_EQ(limit.admit("a", start + 10min), 2u);
  EXPECT_EQ(limit.admit("a", start + 11min), std::nullopt);
  // Full: a new text forgets those whose window has passed ("a", "b"), or all when none has.
  EXPECT_EQ(limit.admit("c", start + 20min), 0u);
  EXPECT_EQ(limit.admit("b", start + 20min), 0u);
  EXPECT_EQ(limit.admit("d", start + 21min), 0u);
  EXPECT_EQ(limit.admit("a", start + 21min), 0u) << "forgotten, so written again";
}

TEST_F(RollingFile, RollsAtTheSizeAndKeepsTheFileCount) {
  log::init(Severity::info);
  const auto file = folder_ / "norvex.log";
  // 1000 bytes per file and 3 files in all: the live file plus two rolled ones numbered before the
  // extension, so a .3 file would mean one too many was kept.
  log::addRollingFile(file.string(), 1000, 3);
  for (int i = 0; i < 200; ++i) {
    LOG_INFO << "record number " << i;
  }
  EXPECT_TRUE(std::filesystem::exists(folder_ / "norvex.log"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "norvex.1.log"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "norvex.2.log"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "norvex.3.log"));
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_LE(entry.file_size(), 1000u) << entry.path();
  }
  const auto last = lines(file);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().find("record number 199"), std::string::npos);
}

mode_t modeOf(const std::filesystem::path& file) {
  struct stat info;
  // lstat reports a link's own mode, not its target's; 07777 keeps the permission and special
  // bits, and a failed call gives 0.
  return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The log holds plain names at debug level: the file and every rolled one is the user's alone,
// whatever the umask.
TEST_F(RollingFile, FilesAreCreatedPrivateWhateverTheUmask) {
  log::init(Severity::info);
  // 022 alone would give 0644 files and 0755 folders, so the 0600 and 0700 checks show that the
  // sink sets the modes itself.
  const mode_t oldMask = ::umask(022);
  const auto file = folder_ / "logs" / "norvex.log"; // a missing folder is made, private too
  log::addRollingFile(file.string(), 1000, 3);
  for (int i = 0; i < 40; ++i) {
    LOG_INFO << "record number " << i;
  }
  ::umask(oldMask);
  ASSERT_TRUE(std::filesystem::exists(folder_ / "logs" / "norvex.1.log"));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(folder_ / "logs" / "norvex.1.log"), 0600u);
  EXPECT_EQ(modeOf(folder_ / "logs"), 0700u);
}

TEST_F(RollingFile, ExistingOpenFileIsNarrowed) {
  log::init(Severity::info);
  const auto file = folder_ / "norvex.log";
  std::ofstream(file) << "from an earlier run\n";
  // 0644 here, so the sink must narrow an existing file to 0600; the check below shows it appends
  // to the file rather than truncating it.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  log::addRollingFile(file.string(), 5242880, 30);
  LOG_INFO << "appended";
  EXPECT_EQ(modeOf(file), 0600u);
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], "from an earlier run");
}

// A link planted at the log's name must not carry the daemon's writes to its target.
TEST_F(RollingFile, LinkOrOtherItemAtThePathIsRefused) {
  log::init(Severity::info);
  const auto target = folder_ / "precious.txt";
  std::ofstream(target) << "keep me\n";
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const auto link = folder_ / "norvex.log";
  std::filesystem::create_symlink(target, link);
  const auto dangling = folder_ / "dangling.log";
  std::filesystem::create_symlink(folder_ / "created-through-link.log", dangling);
  const auto fifo = folder_ / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // A link to a file, a link to a missing file and a FIFO each throw, with the refused path in the
  // message.
  for (const auto& path : {link, dangling, fifo}) {
    const std::string message =
        test::thrownMessage<std::exception>([&] { log::addRollingFile(path.string(), 5242880, 30); });
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
  }
  // With every sink refused, this record reaches only the console, and the target keeps its text
  // and its 0644 mode.
  LOG_INFO << "goes to the console only";
  EXPECT_EQ(lines(target), std::vector<std::string>{"keep me"});
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "created-through-link.log"));
}

} // namespace norvex::daemon
