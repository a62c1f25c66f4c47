// Where a named pipe lives here, and whose server may be talked to.
#include "platform/pipe_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace norvex::daemon {
namespace {

TEST(PipePath, NameBecomesASocketInTheRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"), "/run/user/1000/control-7");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  // An empty runtime folder counts as none: the socket falls back to /tmp, the same answer as with
  // the variable unset below.
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"), "/tmp/control-7");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"), "/tmp/control-7");
}

TEST(PipePath, NamesThatWouldLeaveTheFolderAreRefused) {
  // Each of these is refused: an empty, "." or ".." name, a slash or backslash inside the name, or
  // a string without the pipe prefix.
  for (const std::u16string bad : {u"\\\\.\\pipe\\", u"\\\\.\\pipe\\.", u"\\\\.\\pipe\\..", u"\\\\.\\pipe\\a/b",
                                   u"\\\\.\\pipe\\a\\b", u"C:\\pipe\\x", u"x"}) {
    EXPECT_FALSE(unixSocketPathForPipe(bad));
  }
}

TEST(PipeServerTrust, OwnUserOrRootOnly) {
  // The first uid is the server's and the second our own: a match or a root server passes, but a
  // root client does not trust another user's server.
  EXPECT_TRUE(pipeServerTrusted(1000, 1000));
  EXPECT_TRUE(pipeServerTrusted(0, 1000));
  EXPECT_TRUE(pipeServerTrusted(0, 0));
  EXPECT_FALSE(pipeServerTrusted(1001, 1000));
  EXPECT_FALSE(pipeServerTrusted(1000, 0));
}

} // namespace
} // namespace norvex::daemon
