// norvex keeps out of core dumps as the daemon does: checked in a child, so the test process keeps
// its own flag.
#include "host/core_dumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::tool {
namespace {

TEST(CoreDumps, AProcessThatHoldsAKeyIsNotDumpable) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool before = ::prctl(PR_GET_DUMPABLE) == 1;
    const bool marked = keepOutOfCoreDumps() == 0;
    ::_exit(before && marked && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace norvex::tool
