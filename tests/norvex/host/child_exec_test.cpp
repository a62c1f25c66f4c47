// Starting helper programs and the daemon: what the parent learns when the program runs, fails or
// cannot be run at all.
#include "host/child_process.h"
#include "host/command_runner.h"

#include "support/temp_folder.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace norvex::tool {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  bool started;
  int error;
  int exitCode;
  const char* output;
};

const RunCase runCases[] = {
    {"exit_code_comes_back", {"/bin/sh", "-c", "exit 3"}, true, 0, 3, ""},
    {"output_is_collected", {"/bin/sh", "-c", "printf 'one\\ntwo'"}, true, 0, 0, "one\ntwo"},
    {"signal_gives_128_plus_it", {"/bin/sh", "-c", "kill -TERM $$"}, true, 0, 128 + SIGTERM, ""},
    {"missing_program_reports_its_errno", {"/nonexistent/norvex-helper"}, false, ENOENT, -1, ""},
    {"no_arguments_is_refused", {}, false, EINVAL, -1, ""},
};

class RunProgram : public testing::TestWithParam<RunCase> {};

TEST_P(RunProgram, ReportsHowTheProgramEnded) {
  const RunCase& c = GetParam();
  const CommandResult result = runProgram(c.arguments);
  EXPECT_EQ(result.started, c.started);
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunProgram, testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file without any execute bit cannot be run, not even by root: the child's exec fails and the
// parent hears why, for both ways of starting a program.
TEST(ChildExec, AFileThatCannotBeExecutedIsReportedWithItsErrno) {
  daemon::test::TempFolder folder;
  const std::string program = (folder.path() / "not-a-program").string();
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod(program.c_str(), 0600), 0);

  const CommandResult result = runProgram({program});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, EACCES);

  EXPECT_EQ(daemon::test::thrownMessage<std::runtime_error>([&] { ChildProcess child(program, {}); }),
            "Unable to start '" + program + "': Permission denied");
}

TEST(ChildExec, AStartedChildsExitCodeComesBack) {
  ChildProcess child("/bin/false", {});
  const ExitStatus status = child.wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
}

} // namespace
} // namespace norvex::tool
