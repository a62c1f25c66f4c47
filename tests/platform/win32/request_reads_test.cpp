// Within one request the storage is read once; any change through the layer, from any thread, is
// seen by the next read, and nothing read outlives the request.
#include "platform/win32/request_reads.h"

#include "platform/win32/system_calls.h"
#include "platform/win32/test_doubles/fault_injector.h"
#include "platform/win32/test_doubles/memory_system_calls.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// The statx mask used for every read in this file; it covers the sizes, modes and times the tests
// compare.
constexpr unsigned everything = STATX_BASIC_STATS | STATX_BTIME;

// A storage folder in memory, its calls counted below the memo.
class RequestReadsTest : public ::testing::Test {
protected:
  // The file is built directly in memory, below counter and outside any request: /f holds "abc"
  // (size 3) and user.kept holds the 5-byte "value".
  RequestReadsTest() {
    const int fd = memory.open("/f", O_RDWR | O_CREAT | O_EXCL, 0600);
    memory.pwrite(fd, "abc", 3, 0);
    memory.close(fd);
    memory.setxattr("/f", "user.kept", "value", 5, 0, false);
  }

  // statx through the layer's calls: the size, or -errno.
  long long sizeOf(const char* path) {
    struct statx status {};
    // The call goes through systemCalls(), so while `installed` lives a read can be answered by an
    // active RequestReads before it reaches counter and memory. A failure returns the negated
    // errno.
    return systemCalls().statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, everything, &status) == 0
               ? static_cast<long long>(status.stx_size)
               : -errno;
  }
  // getxattr through the layer's calls: the value, or "-errno".
  std::string attribute(const char* name, const char* path = "/f") {
    char value[64];
    const ssize_t length = systemCalls().getxattr(path, name, value, sizeof value, false);
    // A negative length becomes "-" plus errno, so a missing attribute compares as "-" followed by
    // the number of ENODATA.
    return length >= 0 ? std::string(value, static_cast<std::size_t>(length)) : "-" + std::to_string(errno);
  }
  // Only calls of `kind` that reach the counter between watch and disarm are counted, which means
  // only reads that RequestReads did not answer itself.
  std::uint64_t countedCalls(SystemCallKind kind, const std::function<void()>& work) {
    counter.watch(kind);
    work();
    const std::uint64_t calls = counter.counted();
    counter.disarm();
    return calls;
  }

  // The members are built in declaration order: the counter wraps memory, and `installed` comes
  // last. They are destroyed in reverse, so the installation ends before the objects it points to.
  MemorySystemCalls memory;
  FaultInjector counter{memory};
  ScopedSystemCalls installed{counter};
};

TEST_F(RequestReadsTest, ARequestReadsAStatusAndTheAttributeListOnce) {
  // A request lasts as long as a RequestReads object, and this one covers the whole test body.
  const RequestReads reads;
  // Only 2 status calls are expected: one for /f and one for /missing. The repeated reads,
  // including the ENOENT for /missing, are answered within the request.
  EXPECT_EQ(countedCalls(SystemCallKind::status,
                         [&] {
                           EXPECT_EQ(sizeOf("/f"), 3);
                           EXPECT_EQ(sizeOf("/f"), 3);
                           EXPECT_EQ(sizeOf("/missing"), -ENOENT);
                           EXPECT_EQ(sizeOf("/missing"), -ENOENT);
                         }),
            2u)
      << "a missing name is looked for once too";
  EXPECT_EQ(sizeOf("/folder"), -ENOENT);
  // /missing and /folder are created through the layer within the same request, so the absences
  // remembered for them must be dropped.
  ASSERT_EQ(systemCalls().close(systemCalls().open("/missing", O_RDWR | O_CREAT | O_EXCL, 0600)), 0);
  ASSERT_EQ(systemCalls().mkdirat(AT_FDCWD, "/folder", 0700), 0);
  EXPECT_EQ(sizeOf("/missing"), 0) << "made since";
  EXPECT_GE(sizeOf("/folder"), 0) << "made since";
  EXPECT_EQ(countedCalls(SystemCallKind::attribute,
                         [&] {
                           EXPECT_EQ(attribute("user.absent"), "-" + std::to_string(ENODATA));
                           EXPECT_EQ(attribute("user.other"), "-" + std::to_string(ENODATA));
                           // Both absent names are answered from the single listing, without a
                           // call of their own.
                           EXPECT_EQ(attribute("user.kept"), "value");
                           EXPECT_EQ(attribute("user.kept"), "value");
                         }),
            2u)
      << "one listing, one read of the value that is there";
  char tiny[2];
  // A 2-byte buffer for a 5-byte value fails with ERANGE, and a null buffer of size 0 returns the
  // length 5.
  EXPECT_EQ(systemCalls().getxattr("/f", "user.kept", tiny, sizeof tiny, false), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(systemCalls().getxattr("/f", "user.kept", nullptr, 0, false), 5);
}

TEST_F(RequestReadsTest, NothingIsKeptOutsideARequest) {
  // Outside any request every read reaches storage: two statx calls count as two.
  EXPECT_EQ(countedCalls(SystemCallKind::status,
                         [&] {
                           sizeOf("/f");
                           sizeOf("/f");
                         }),
            2u);
  {
    const RequestReads reads;
    EXPECT_EQ(attribute("user.kept"), "value");
  }
  // Behind the layer's back, as a sync service or a person in the storage folder would.
  memory.setxattr("/f", "user.kept", "other", 5, 0, false);
  // The value was changed below the layer between two requests, and the new request sees "other",
  // so nothing carried over from the first.
  const RequestReads next;
  EXPECT_EQ(attribute("user.kept"), "other");
}

TEST_F(RequestReadsTest, EveryChangeThroughTheLayerIsSeenByTheNextRead) {
  struct Case {
    const char* what;
    std::function<void(SystemCalls&)> change;
    long long size;        // what statx then tells
    std::string attribute; // and getxattr of user.kept
  };
  const std::string absent = "-" + std::to_string(ENODATA);
  const std::string gone = "-" + std::to_string(ENOENT);
  // For example, "rename over" writes 8 bytes to a new /g without the attribute and renames it
  // onto /f, so /f then has size 8 and no user.kept.
  const Case cases[] = {
      {"set", [](SystemCalls& c) { c.setxattr("/f", "user.kept", "new", 3, 0, false); }, 3, "new"},
      {"remove", [](SystemCalls& c) { c.removexattr("/f", "user.kept", false); }, 3, absent},
      {"write",
       [](SystemCalls& c) {
         const int fd = c.open("/f", O_RDWR, 0);
         c.pwrite(fd, "abcdef", 6, 0);
         c.close(fd);
       },
       6, "value"},
      {"truncate",
       [](SystemCalls& c) {
         const int fd = c.open("/f", O_RDWR, 0);
         c.ftruncate(fd, 1);
         c.close(fd);
       },
       1, "value"},
      {"open that empties", [](SystemCalls& c) { c.close(c.open("/f", O_RDWR | O_TRUNC, 0)); }, 0, "value"},
      {"rename over",
       [](SystemCalls& c) {
         const int fd = c.open("/g", O_RDWR | O_CREAT | O_EXCL, 0600);
         c.pwrite(fd, "12345678", 8, 0);
         c.close(fd);
         c.renameat2(AT_FDCWD, "/g", AT_FDCWD, "/f", 0);
       },
       8, absent},
      {"unlink", [](SystemCalls& c) { c.unlinkat(AT_FDCWD, "/f", 0); }, -ENOENT, gone},
  };
  // Each case starts from memory.reset() and rebuilds the same /f, then opens its own request. The
  // two reads before the change fill that request's memory, so the reads after it test that the
  // change dropped what was remembered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory.reset();
    const int fd = memory.open("/f", O_RDWR | O_CREAT | O_EXCL, 0600);
    memory.pwrite(fd, "abc", 3, 0);
    memory.close(fd);
    memory.setxattr("/f", "user.kept", "value", 5, 0, false);
    const RequestReads reads;
    ASSERT_EQ(sizeOf("/f"), 3);
    ASSERT_EQ(attribute("user.kept"), "value");
    // The change goes through the layer, the path on which RequestReads is expected to notice it.
    c.change(systemCalls());
    EXPECT_EQ(sizeOf("/f"), c.size);
    EXPECT_EQ(attribute("user.kept"), c.attribute);
  }
}

TEST_F(RequestReadsTest, AModeOrTimeChangeIsSeen) {
  const RequestReads reads;
  struct statx before {};
  ASSERT_EQ(systemCalls().statx(AT_FDCWD, "/f", 0, everything, &before), 0);
  // The mode change and, further down, the times change go through the layer inside one request;
  // each statx after them must show the new values.
  ASSERT_EQ(systemCalls().chmod("/f", 0400), 0);
  const timespec times[2] = {{100, 0}, {200, 0}};
  struct statx after {};
  ASSERT_EQ(systemCalls().statx(AT_FDCWD, "/f", 0, everything, &after), 0);
  EXPECT_EQ(after.stx_mode & 07777, 0400);
  ASSERT_EQ(systemCalls().utimensat(AT_FDCWD, "/f", times, 0), 0);
  ASSERT_EQ(systemCalls().statx(AT_FDCWD, "/f", 0, everything, &after), 0);
  EXPECT_EQ(after.stx_mtime.tv_sec, 200);
}

TEST_F(RequestReadsTest, AChangeOnAnotherThreadIsSeen) {
  const RequestReads reads;
  ASSERT_EQ(attribute("user.kept"), "value");
  // The change happens on another thread, and the join comes before the read, so the request must
  // drop its value even though the change was not made on its own thread.
  std::thread other([] { systemCalls().setxattr("/f", "user.kept", "elsewhere", 9, 0, false); });
  other.join();
  EXPECT_EQ(attribute("user.kept"), "elsewhere");
}

// A number handed out again leads to another item: what was read through it goes.
TEST(RequestReads, ADescriptorNumberHandedOutAgainIsReadAnew) {
  test::TempFolder folder;
  const std::string first = (folder.path() / "first").string();
  const std::string second = (folder.path() / "second").string();
  ASSERT_EQ(::close(::open(first.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  const int made = ::open(second.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::write(made, "12345", 5), 5);
  ::close(made);

  const RequestReads reads;
  // A read through a descriptor opened outside the layer is still remembered under its number.
  const int fd = ::open(first.c_str(), O_RDONLY); // outside the layer, as a socket would be
  ASSERT_GE(fd, 0);
  struct statx status {};
  // An empty path with AT_EMPTY_PATH reads the descriptor itself, here the empty file "first".
  ASSERT_EQ(systemCalls().statx(fd, "", AT_EMPTY_PATH, everything, &status), 0);
  EXPECT_EQ(status.stx_size, 0u);
  ::close(fd);
  // POSIX hands out the lowest free number, so this open of "second" gets the same number back.
  // The next statx must report 5 and not the remembered 0.
  const int again = systemCalls().open(second.c_str(), O_RDONLY, 0);
  ASSERT_EQ(again, fd) << "the lowest free number comes back";
  ASSERT_EQ(systemCalls().statx(again, "", AT_EMPTY_PATH, everything, &status), 0);
  EXPECT_EQ(status.stx_size, 5u);
  systemCalls().close(again);
}

// An item reached through its descriptor and through its name in its folder is one item: its
// attributes are listed once; another item in the same folder is read on its own.
TEST(RequestReads, TwoWaysToOneItemShareItsAttributes) {
  test::TempFolder folder;
  ASSERT_EQ(::close(::open((folder.path() / "plain").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  ASSERT_EQ(::close(::open((folder.path() / "marked").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  // Only "marked" carries user.norvex.mark; the test is skipped where the filesystem refuses user
  // extended attributes.
  if (::setxattr((folder.path() / "marked").c_str(), "user.norvex.mark", "m", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
  }
  FaultInjector counter;
  ScopedSystemCalls installed(counter);
  const RequestReads reads;
  SystemCalls& calls = systemCalls();
  const int held = calls.open(folder.path().c_str(), O_PATH | O_DIRECTORY, 0);
  ASSERT_GE(held, 0);
  const auto read = [&](const std::string& path, bool follow, const char* name) {
    char value[16];
    const ssize_t length = calls.getxattr(path.c_str(), name, value, sizeof value, follow);
    return length >= 0 ? std::string(value, static_cast<std::size_t>(length)) : "-" + std::to_string(errno);
  };
  const auto look = [&](int at, const char* name, int flags) {
    struct statx status {};
    ASSERT_EQ(calls.statx(at, name, flags, everything, &status), 0);
  };
  // /proc/self/fd/<held> names the held folder by path, so inFolder + "/plain" reaches plain by
  // its name.
  const std::string inFolder = "/proc/self/fd/" + std::to_string(held);
  // These statx calls through the folder descriptor, and the getxattr reads by path below, fill
  // the request's memory for both items.
  look(held, "plain", AT_SYMLINK_NOFOLLOW);
  look(held, "marked", AT_SYMLINK_NOFOLLOW);
  EXPECT_EQ(read(inFolder + "/plain", false, "user.norvex.mark"), "-" + std::to_string(ENODATA));
  EXPECT_EQ(read(inFolder + "/marked", false, "user.norvex.mark"), "m");
  // O_PATH descriptors to the same two items, reached a second way.
  const int plain = calls.openat(held, "plain", O_PATH | O_NOFOLLOW, 0);
  const int marked = calls.openat(held, "marked", O_PATH | O_NOFOLLOW, 0);
  ASSERT_GE(plain, 0);
  ASSERT_GE(marked, 0);
  look(plain, "", AT_EMPTY_PATH);
  look(marked, "", AT_EMPTY_PATH);
  // Counting starts only now. The attribute reads through each descriptor's /proc path, followed,
  // must come from what was read by name, so zero calls are expected.
  counter.watch(SystemCallKind::attribute);
  EXPECT_EQ(read("/proc/self/fd/" + std::to_string(plain), true, "user.norvex.mark"), "-" + std::to_string(ENODATA));
  EXPECT_EQ(read("/proc/self/fd/" + std::to_string(marked), true, "user.norvex.mark"), "m");
  EXPECT_EQ(counter.counted(), 0u);
  counter.disarm();
  calls.close(plain);
  calls.close(marked);
  calls.close(held);
}

// A change to one item forgets what was read of it under every name (a second link too) and
// keeps what was read of the others.
TEST(RequestReads, AChangeToOneItemForgetsItUnderEveryNameAndKeepsTheRest) {
  test::TempFolder folder;
  ASSERT_EQ(::close(::open((folder.path() / "a").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  ASSERT_EQ(::close(::open((folder.path() / "b").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  // "second" is a hard link to "a", so the two names lead to one item, while "b" is a separate
  // one.
  ASSERT_EQ(::link((folder.path() / "a").c_str(), (folder.path() / "second").c_str()), 0);
  FaultInjector counter;
  ScopedSystemCalls installed(counter);
  const RequestReads reads;
  SystemCalls& calls = systemCalls();
  const int held = calls.open(folder.path().c_str(), O_PATH | O_DIRECTORY, 0);
  ASSERT_GE(held, 0);
  const auto sizeAt = [&](int at, const char* name) {
    struct statx status {};
    // An empty name reads the descriptor itself; any other name is looked up in `at` without
    // following links.
    EXPECT_EQ(calls.statx(at, name, name[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW, everything, &status), 0);
    return status.stx_size;
  };
  const int file = calls.openat(held, "a", O_RDWR, 0);
  ASSERT_GE(file, 0);
  // These three reads fill the request's memory for "a" through its descriptor and for "second"
  // and "b" by name.
  EXPECT_EQ(sizeAt(file, ""), 0u);
  EXPECT_EQ(sizeAt(held, "second"), 0u);
  EXPECT_EQ(sizeAt(held, "b"), 0u);
  // The expected sizes trace the changes on the empty file: pwrite "x" at 0 gives 1, ftruncate to
  // 2 gives 2, and write "xyz" at offset 0 (neither earlier call moved it) gives 3.
  const std::string marks[] = {"x", "xy", "xyz"};
  const std::function<void()> changes[] = {
      [&] { ASSERT_EQ(calls.pwrite(file, "x", 1, 0), 1); },
      [&] { ASSERT_EQ(calls.ftruncate(file, 2), 0); },
      [&] { ASSERT_EQ(calls.write(file, "xyz", 3), 3); },
  };
  for (std::size_t i = 0; i < 3; ++i) {
    changes[i]();
    // "b" must be answered without a status call, while both names of the changed item are read
    // anew below.
    counter.watch(SystemCallKind::status);
    EXPECT_EQ(sizeAt(held, "b"), 0u) << "another item's reading stays";
    EXPECT_EQ(counter.counted(), 0u);
    counter.disarm();
    EXPECT_EQ(sizeAt(held, "second"), marks[i].size()) << "the other name of the changed item is read anew";
    EXPECT_EQ(sizeAt(file, ""), marks[i].size());
  }
  // A mode change through the descriptor must show up when the item is read through its other
  // name.
  ASSERT_EQ(calls.fchmod(file, 0400), 0);
  struct statx status {};
  ASSERT_EQ(calls.statx(held, "second", AT_SYMLINK_NOFOLLOW, everything, &status), 0);
  EXPECT_EQ(status.stx_mode & 07777, 0400);
  calls.close(file);
  calls.close(held);
}

} // namespace
} // namespace norvex::daemon
