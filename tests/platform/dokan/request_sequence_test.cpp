// A real mount of the in-memory filesystem: each POSIX call must reach the callbacks in the
// order and with the flags a Windows kernel would use, and their answers must come back as the
// right errno.
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "memory_fs.h"
#include "mounted_volume.h"
#include "support/log_capture.h"

namespace {

using namespace norvex::daemon::fixtures;

// Indents each line by two spaces and ends it with a newline, for the failure messages that print
// a log.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += "  " + line + "\n";
  }
  return text;
}

// `expected` appears in `log` in this order (other callbacks may come between, e.g. the
// kernel's own look-ups).
bool inOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
  // Greedy subsequence match: each expected line is looked for only after the previous one
  // matched. So the log {A, X, B} holds {A, B} but not {B, A}, and a repeated expected line needs
  // a repeated log line.
  std::size_t next = 0;
  for (const std::string& line : log) {
    if (next < expected.size() && line == expected[next]) {
      ++next;
    }
  }
  return next == expected.size();
}

bool anyStartsWith(const std::vector<std::string>& log, const std::string& prefix) {
  for (const std::string& line : log) {
    // rfind with a start of 0 can only match at position 0, which makes this a prefix test.
    if (line.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

// The kernel sends the release of a closed file without waiting for it, so the callbacks of a
// close may come a little after close(2) returns; nothing tells when, so this polls, for 2 s at most.
std::vector<std::string> logOnceInOrder(MemoryFs& fs, const std::vector<std::string>& expected) {
  // Returns the log as it stands at the deadline even when the lines never came, so the caller's
  // own inOrder check reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!inOrder(fs.log(), expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs.log();
}

// 0 or the errno of the call.
int errnoOf(int result) { return result < 0 ? errno : 0; }

// Each test gets a fresh MemoryFs and its own mount. fs is declared before volume, so the mount
// never outlives the filesystem it serves.
class RequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Without /dev/fuse the test is skipped rather than failed; a skip in SetUp also skips the
    // test body.
    if (const std::string reason = fuseUnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    // Uses one serving thread and the 60 s watchdog by default.
    volume = std::make_unique<MountedVolume>(fs);
    ASSERT_TRUE(volume->ready()) << "the volume did not mount";
  }
  // Unmounts explicitly, before the fixture's members are destroyed.
  void TearDown() override { volume.reset(); }

public:
  std::string at(const std::string& name) { return volume->path(name); }

  // Returns the errno of the open or of the write, or 0 when both succeed. The result of close is
  // not checked, and the mode 0644 matters only when the flags create the file.
  int writeWhole(const std::string& name, int flags, const std::string& text) {
    const int fd = open(at(name).c_str(), flags, 0644);
    if (fd < 0) {
      return errno;
    }
    const ssize_t written = write(fd, text.data(), text.size());
    const int error = written < 0 ? errno : 0;
    close(fd);
    return error;
  }

  MemoryFs fs;
  std::unique_ptr<MountedVolume> volume;
};

// Describes one POSIX call. setup adds items to fs, call makes the call, expected lists callbacks
// that must appear in this order, and forbidden lists prefixes of callbacks that must not appear
// at all.
struct Case {
  const char* name;
  std::function<void(MemoryFs&)> setup;
  std::function<int(RequestTest&)> call; // 0 or errno
  int expectedErrno;
  std::vector<std::string> expected;
  std::vector<std::string> forbidden; // callback prefixes that must not appear
};

class CallSequenceTest : public RequestTest {};

TEST_F(CallSequenceTest, EachPosixCallSendsTheWindowsSequence) {
  // All cases share one mount and one MemoryFs, so each case uses names of its own, and items left
  // by a case stay for the checks after the loop. \ro is deleted by one case and added again by a
  // later one.
  const Case cases[] = {
      {"stat without a handle: a short open",
       [](MemoryFs& m) { m.addFile(u"\\s", "x"); },
       [](RequestTest& t) {
         // Even a stat without a file descriptor opens the file, and it is cleaned up and closed
         // at once.
         struct stat st {};
         return errnoOf(stat(t.at("s").c_str(), &st));
       },
       0,
       {"ZwCreateFile \\s open any a", "GetFileInformation \\s", "Cleanup \\s", "CloseFile \\s"},
       {}},
      {"read-only open and read",
       [](MemoryFs& m) { m.addFile(u"\\r", "hello"); },
       [](RequestTest& t) {
         // The read of 5 bytes shows the data came through ReadFile; a read-only open must send no
         // flush.
         const int fd = open(t.at("r").c_str(), O_RDONLY);
         char buffer[16];
         const ssize_t n = read(fd, buffer, sizeof buffer);
         close(fd);
         return n == 5 ? 0 : EIO;
       },
       0,
       {"ZwCreateFile \\r open nondir r", "ReadFile \\r", "Cleanup \\r", "CloseFile \\r"},
       {"FlushFileBuffers"}},
      {"O_TRUNC is an overwrite",
       [](MemoryFs& m) { m.addFile(u"\\t", "old contents"); },
       [](RequestTest& t) { return t.writeWhole("t", O_WRONLY | O_TRUNC, "new!"); },
       0,
       {"ZwCreateFile \\t overwrite nondir w", "WriteFile \\t off=0 len=4", "Cleanup \\t", "CloseFile \\t"},
       {"SetEndOfFile"}},
      {"O_APPEND writes to the end",
       [](MemoryFs& m) { m.addFile(u"\\a", "ab"); },
       [](RequestTest& t) { return t.writeWhole("a", O_WRONLY | O_APPEND, "cd"); },
       0,
       {"ZwCreateFile \\a open nondir w", "WriteFile \\a off=2 len=2 end"},
       {}},
      {"O_CREAT|O_EXCL creates",
       [](MemoryFs&) {},
       [](RequestTest& t) { return t.writeWhole("n", O_WRONLY | O_CREAT | O_EXCL, "z"); },
       0,
       {"ZwCreateFile \\n create nondir w", "WriteFile \\n off=0 len=1", "Cleanup \\n", "CloseFile \\n"},
       {}},
      {"mkdir creates a folder and closes it",
       [](MemoryFs&) {},
       [](RequestTest& t) { return errnoOf(mkdir(t.at("d").c_str(), 0755)); },
       0,
       {"ZwCreateFile \\d create dir r", "Cleanup \\d", "CloseFile \\d"},
       {}},
      {"unlink: delete request, delete at clean-up, then a check",
       [](MemoryFs& m) { m.addFile(u"\\u", "x"); },
       [](RequestTest& t) { return errnoOf(unlink(t.at("u").c_str())); },
       0,
       {"ZwCreateFile \\u open nondir d", "DeleteFile \\u del", "Cleanup \\u del", "CloseFile \\u",
        "ZwCreateFile \\u open any a"},
       {}},
      {"unlink of a read-only file drops the attribute for the delete",
       [](MemoryFs& m) { m.addFile(u"\\ro", "x", FILE_ATTRIBUTE_READONLY); },
       [](RequestTest& t) { return errnoOf(unlink(t.at("ro").c_str())); },
       0,
       {"ZwCreateFile \\ro open nondir d", "SetFileAttributes \\ro 0x80", "DeleteFile \\ro del", "Cleanup \\ro del",
        "CloseFile \\ro"},
       {}},
      {"rename of a folder onto an empty folder deletes that folder first",
       [](MemoryFs& m) {
         // The target folder's DeleteDirectory and its clean-up with delete must both come before
         // the MoveFile with replace.
         m.addFolder(u"\\src");
         m.addFolder(u"\\dst");
       },
       [](RequestTest& t) { return errnoOf(rename(t.at("src").c_str(), t.at("dst").c_str())); },
       0,
       {"ZwCreateFile \\src open any d", "DeleteDirectory \\dst del", "Cleanup \\dst del",
        "MoveFile \\src \\dst replace"},
       {}},
      {"rename of a folder onto a folder with items is refused before the move",
       [](MemoryFs& m) {
         // DeleteDirectory refuses the non-empty target, so the rename gives ENOTEMPTY and neither
         // the move nor a clean-up delete of \dst may be sent.
         m.addFolder(u"\\src");
         m.addFolder(u"\\dst");
         m.addFile(u"\\dst\\f", "");
       },
       [](RequestTest& t) { return errnoOf(rename(t.at("src").c_str(), t.at("dst").c_str())); },
       ENOTEMPTY,
       {"DeleteDirectory \\dst del"},
       {"MoveFile", "Cleanup \\dst del"}},
      {"rmdir of an empty folder",
       [](MemoryFs& m) { m.addFolder(u"\\e"); },
       [](RequestTest& t) { return errnoOf(rmdir(t.at("e").c_str())); },
       0,
       {"ZwCreateFile \\e open dir d", "DeleteDirectory \\e del", "Cleanup \\e del", "CloseFile \\e"},
       {}},
      {"rmdir of a folder with a file is refused",
       [](MemoryFs& m) {
         // The refused DeleteDirectory leaves the clean-up without its delete, so \full still
         // exists after the loop.
         m.addFolder(u"\\full");
         m.addFile(u"\\full\\f", "");
       },
       [](RequestTest& t) { return errnoOf(rmdir(t.at("full").c_str())); },
       ENOTEMPTY,
       {"DeleteDirectory \\full del", "Cleanup \\full", "CloseFile \\full"},
       {"Cleanup \\full del"}},
      {"rename replaces",
       [](MemoryFs& m) {
         // After the move, the handle opened on \from is cleaned up and closed under its new name
         // \to.
         m.addFile(u"\\from", "1");
         m.addFile(u"\\to", "2");
       },
       [](RequestTest& t) { return errnoOf(rename(t.at("from").c_str(), t.at("to").c_str())); },
       0,
       {"ZwCreateFile \\from open any d", "MoveFile \\from \\to replace", "Cleanup \\to", "CloseFile \\to"},
       {}},
      {"rename with RENAME_NOREPLACE",
       [](MemoryFs& m) { m.addFile(u"\\old", "1"); },
       [](RequestTest& t) {
         // renameat2 with RENAME_NOREPLACE reaches MoveFile with noreplace instead of replace.
         return errnoOf(renameat2(AT_FDCWD, t.at("old").c_str(), AT_FDCWD, t.at("new").c_str(), RENAME_NOREPLACE));
       },
       0,
       {"MoveFile \\old \\new noreplace"},
       {}},
      {"truncate by name",
       [](MemoryFs& m) { m.addFile(u"\\tr", "12345"); },
       [](RequestTest& t) { return errnoOf(truncate(t.at("tr").c_str(), 2)); },
       0,
       {"ZwCreateFile \\tr open nondir w", "SetEndOfFile \\tr 2", "Cleanup \\tr", "CloseFile \\tr"},
       {}},
      {"fsync flushes, close alone does not",
       [](MemoryFs& m) { m.addFile(u"\\fs", "1"); },
       [](RequestTest& t) {
         // fsync is what sends FlushFileBuffers; the read-only case forbids a flush at a plain
         // close.
         const int fd = open(t.at("fs").c_str(), O_RDWR);
         const int error = errnoOf(fsync(fd));
         close(fd);
         return error;
       },
       0,
       {"ZwCreateFile \\fs open nondir rw", "FlushFileBuffers \\fs", "Cleanup \\fs"},
       {}},
      {"utimens with an omitted access time",
       [](MemoryFs& m) { m.addFile(u"\\ut", "1"); },
       [](RequestTest& t) {
         // Only the write time is given, so both the omitted access time and the change time show
         // as - in the SetFileTime line.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
         return errnoOf(utimensat(AT_FDCWD, t.at("ut").c_str(), times, 0));
       },
       0,
       {"SetFileTime \\ut c=- a=- w=set", "Cleanup \\ut"},
       {}},
      {"chmod without the owner write bit sets READONLY",
       [](MemoryFs& m) { m.addFile(u"\\ro", "1"); },
       [](RequestTest& t) { return errnoOf(chmod(t.at("ro").c_str(), 0444)); },
       0,
       {"GetFileInformation \\ro", "SetFileAttributes \\ro 0x1", "Cleanup \\ro"},
       {}},
      {"chmod keeping the write bit changes nothing",
       [](MemoryFs& m) { m.addFile(u"\\rw", "1"); },
       [](RequestTest& t) { return errnoOf(chmod(t.at("rw").c_str(), 0600)); },
       0,
       {"GetFileInformation \\rw"},
       {"SetFileAttributes"}},
      {"listing a folder",
       [](MemoryFs& m) {
         // The listing opens the folder, enumerates it with FindFiles and must find x.
         m.addFolder(u"\\ls");
         m.addFile(u"\\ls\\x", "");
       },
       [](RequestTest& t) {
         DIR* dir = opendir(t.at("ls").c_str());
         if (dir == nullptr) {
           return errno;
         }
         bool seen = false;
         while (dirent* entry = readdir(dir)) {
           seen = seen || std::string(entry->d_name) == "x";
         }
         closedir(dir);
         return seen ? 0 : ENOENT;
       },
       0,
       {"ZwCreateFile \\ls open dir r", "FindFiles \\ls", "Cleanup \\ls", "CloseFile \\ls"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(fs);
    // setup runs before clearLog, so the log holds only the callbacks of the call itself.
    fs.clearLog();
    EXPECT_EQ(c.call(*this), c.expectedErrno);
    // The log is polled because a close's callbacks may come after close(2) returns; the forbidden
    // prefixes are checked on that same log.
    const auto log = logOnceInOrder(fs, c.expected);
    EXPECT_TRUE(inOrder(log, c.expected)) << "expected, in order:\n" << joined(c.expected) << "got:\n" << joined(log);
    for (const std::string& prefix : c.forbidden) {
      EXPECT_FALSE(anyStartsWith(log, prefix)) << prefix << " must not be sent; got:\n" << joined(log);
    }
  }
  // \t holds only the new text, so the overwrite dropped the old contents. \a got the append after
  // its 2 bytes, \to holds the moved file's 1, \tr was cut to 2 bytes, and \ro carries the
  // READONLY that chmod 0444 set.
  EXPECT_EQ(fs.contents(u"\\t"), "new!");
  EXPECT_EQ(fs.contents(u"\\a"), "abcd");
  EXPECT_FALSE(fs.exists(u"\\u"));
  EXPECT_FALSE(fs.exists(u"\\e"));
  EXPECT_TRUE(fs.exists(u"\\full"));
  EXPECT_EQ(fs.contents(u"\\to"), "1");
  EXPECT_EQ(fs.contents(u"\\tr"), "12");
  EXPECT_EQ(fs.attributes(u"\\ro"), FILE_ATTRIBUTE_READONLY);
}

TEST_F(RequestTest, HandleRequestsUseTheOpenHandle) {
  fs.addFile(u"\\h", "12345");
  const int fd = open(at("h").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  fs.clearLog();
  // ftruncate and fstat use the open handle: after clearLog no ZwCreateFile may appear, and fstat
  // must see the size 3 that SetEndOfFile set.
  EXPECT_EQ(ftruncate(fd, 3), 0);
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 3);
  const auto log = fs.log();
  EXPECT_TRUE(inOrder(log, {"SetEndOfFile \\h 3"})) << joined(log);
  EXPECT_FALSE(anyStartsWith(log, "ZwCreateFile")) << "no second open for handle requests:\n" << joined(log);
  close(fd);
}

TEST_F(RequestTest, UnlinkOfAnOpenFileIsPassedThroughAtOnce) {
  fs.addFile(u"\\busy", "still here");
  const int fd = open(at("busy").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The unlink removes the item from the MemoryFs at once, although the file is still open.
  EXPECT_EQ(unlink(at("busy").c_str()), 0);
  EXPECT_FALSE(fs.exists(u"\\busy")) << "no hidden rename file is kept";
  char buffer[32] = {};
  // The open handle keeps its node, so the read still returns all 10 bytes.
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "still here");
  // Clearing here leaves only the close's callbacks, which must name \busy although nothing exists
  // under that name any more.
  fs.clearLog();
  close(fd);
  // The kernel no longer has a name for it: the clean-up uses the name it was opened with.
  const std::vector<std::string> closed{"Cleanup \\busy", "CloseFile \\busy"};
  EXPECT_TRUE(inOrder(logOnceInOrder(fs, closed), closed)) << joined(fs.log());
}

// Requests on a handle come without a path: they must name the item where it is now, after a
// rename of the item or of its folder, and a new item under the old name is another item.
TEST_F(RequestTest, AnOpenHandleFollowsRenamesOfItsItemAndItsFolders) {
  fs.addFile(u"\\x", "first");
  fs.addFolder(u"\\d");
  fs.addFile(u"\\d\\f", "inside");
  const int moved = open(at("x").c_str(), O_RDWR);
  const int inner = open(at("d/f").c_str(), O_RDWR);
  ASSERT_GE(moved, 0);
  ASSERT_GE(inner, 0);
  // x is renamed to y, d/f is reached again after its folder becomes e, and a new x is created and
  // unlinked while still open. The handles moved and second therefore point at different items
  // that once had the same name.
  ASSERT_EQ(rename(at("x").c_str(), at("y").c_str()), 0);
  ASSERT_EQ(rename(at("d").c_str(), at("e").c_str()), 0);
  const int second = open(at("x").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(second, 0);
  ASSERT_EQ(unlink(at("x").c_str()), 0);

  fs.clearLog();
  // pwrite on each handle must name the item where it is now: \y and \e\f.
  EXPECT_EQ(pwrite(moved, "F", 1, 0), 1);
  EXPECT_EQ(pwrite(inner, "I", 1, 0), 1);
  const auto log = fs.log();
  EXPECT_TRUE(inOrder(log, {"WriteFile \\y off=0 len=1", "WriteFile \\e\\f off=0 len=1"})) << joined(log);
  struct stat st {};
  ASSERT_EQ(fstat(moved, &st), 0);
  // nlink 1 shows that the unlink of the new x did not reach the renamed file.
  EXPECT_EQ(st.st_nlink, 1u) << "the delete of the new x hid the renamed file";
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(fstat(second, &st), 0);
  // second's item was unlinked, so its nlink is 0 while the handle stays open.
  EXPECT_EQ(st.st_nlink, 0u);

  // Deleted under its new name, the renamed file is known through its handle as deleted.
  ASSERT_EQ(unlink(at("y").c_str()), 0);
  ASSERT_EQ(fstat(moved, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_FALSE(fs.exists(u"\\y"));

  close(second);
  close(moved);
  close(inner);
  const std::vector<std::string> closed{"Cleanup \\e\\f", "CloseFile \\e\\f"};
  EXPECT_TRUE(inOrder(logOnceInOrder(fs, closed), closed)) << joined(fs.log());
  EXPECT_EQ(fs.contents(u"\\e\\f"), "Inside");
}

// Every request leaves one verbose line with its operation, its volume path and its result.
TEST_F(RequestTest, EachRequestIsTracedOnceWithItsPathAndResult) {
  fs.addFile(u"\\t", "abc");
  // The capture collects messages from here on; each expected line must be there exactly once, so
  // a request traced twice also fails.
  norvex::daemon::test::LogCapture capture;
  const int fd = open(at("t").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8];
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), 3);
  close(fd);
  struct stat st {};
  EXPECT_EQ(errnoOf(stat(at("missing").c_str(), &st)), ENOENT);
  const std::vector<std::string> traced = capture.messages(norvex::daemon::log::Severity::verbose);
  // -2 is the failed getattr's result, the negated ENOENT.
  for (const char* line : {"open \\t: 0", "read \\t: 3", "getattr \\missing: -2"}) {
    EXPECT_EQ(std::count(traced.begin(), traced.end(), line), 1) << line << "\n" << joined(traced);
  }
}

TEST_F(RequestTest, FallocateOnlyGrowsAndRefusesOtherModes) {
  fs.addFile(u"\\g", "12345");
  const int fd = open(at("g").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  fs.clearLog();
  // Inside the file: either callback would shrink it, so nothing is sent.
  EXPECT_EQ(fallocate(fd, 0, 0, 2), 0);
  EXPECT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 2), 0);
  EXPECT_FALSE(anyStartsWith(fs.log(), "SetAllocationSize")) << joined(fs.log());
  EXPECT_FALSE(anyStartsWith(fs.log(), "SetEndOfFile")) << joined(fs.log());
  EXPECT_EQ(fs.contents(u"\\g"), "12345");
  // Keeping the size: room is reserved, the size stays.
  EXPECT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 4, 96), 0);
  // Offset 4 plus length 96 gives the 100 in the line, while the file stays 5 bytes, as the fstat
  // below shows.
  EXPECT_TRUE(inOrder(fs.log(), {"SetAllocationSize \\g 100"})) << joined(fs.log());
  EXPECT_EQ(fs.contents(u"\\g"), "12345");
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_size, 5);
  // Without KEEP_SIZE the same range grows the file to 100 bytes through SetEndOfFile.
  EXPECT_EQ(fallocate(fd, 0, 4, 96), 0);
  EXPECT_TRUE(inOrder(fs.log(), {"SetEndOfFile \\g 100"})) << joined(fs.log());
  EXPECT_EQ(fs.contents(u"\\g").size(), 100u);
  // errno is cleared first so the EOPNOTSUPP must come from this call.
  errno = 0;
  EXPECT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 10), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  close(fd);
}

TEST_F(RequestTest, CollisionIsASuccessfulOpenExceptForCreate) {
  // The look-up (a FILE_OPEN) says "no such file", so the kernel sends a create for a file that
  // exists: the filesystem answers STATUS_OBJECT_NAME_COLLISION.
  const struct {
    const char* name;
    int flags;
    int expectedErrno;
    const char* disposition;
    const char* contentsAfter;
  } cases[] = {
      {"ci", O_WRONLY | O_CREAT, 0, "open_if", "old"},
      {"ct", O_WRONLY | O_CREAT | O_TRUNC, 0, "overwrite_if", ""},
      {"ce", O_WRONLY | O_CREAT | O_EXCL, EEXIST, "create", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-character names give the paths \ci, \ct and \ce. Each case answers only its own
    // path, so earlier answers do not touch it.
    const std::u16string path = u"\\" + std::u16string(c.name, c.name + 2);
    fs.addFile(path, "old");
    // Only ZwCreateFile calls with the open disposition are answered. The create the kernel then
    // sends reaches the file, which already exists.
    fs.answer("ZwCreateFile open", path, STATUS_OBJECT_NAME_NOT_FOUND);
    fs.clearLog();
    const int fd = open(at(c.name).c_str(), c.flags, 0644);
    EXPECT_EQ(fd < 0 ? errno : 0, c.expectedErrno);
    if (fd >= 0) {
      close(fd);
    }
    // O_CREAT maps to open_if, O_CREAT|O_TRUNC to overwrite_if and O_EXCL to create. The contents
    // check shows open_if kept old, overwrite_if emptied the file, and create left it alone with
    // EEXIST.
    EXPECT_TRUE(inOrder(fs.log(), {std::string("ZwCreateFile \\") + c.name + " " + c.disposition + " nondir w"}))
        << joined(fs.log());
    EXPECT_EQ(fs.contents(path), c.contentsAfter);
  }
}

TEST_F(RequestTest, StatusesReachProgramsAsErrno) {
  const struct {
    const char* name;
    NTSTATUS status;
    int error;
  } cases[] = {
      {"e1", STATUS_ACCESS_DENIED, EACCES},       {"e2", STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
      {"e3", STATUS_SHARING_VIOLATION, EBUSY},    {"e4", STATUS_OBJECT_NAME_INVALID, EINVAL},
      {"e5", STATUS_GENERIC_COMMAND_FAILED, EIO}, {"e6", ntStatus(0xC0DE0001), EIO},
  };
  for (const auto& c : cases) {
    const std::u16string path = u"\\" + std::u16string(c.name, c.name + 2);
    fs.addFile(path, "x");
    // The answer covers every ZwCreateFile of the path, so stat fails with the errno mapped from
    // the status.
    fs.answer("ZwCreateFile", path, c.status);
    struct stat st {};
    // errno is reset so a stale value cannot pass the check.
    errno = 0;
    EXPECT_EQ(stat(at(c.name).c_str(), &st), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  // A refused delete request leaves the file and reports the refusal.
  fs.addFile(u"\\keep", "x");
  // The refusal keeps the file, and its clean-up then comes without del.
  fs.answer("DeleteFile", u"\\keep", STATUS_ACCESS_DENIED);
  fs.clearLog();
  errno = 0;
  EXPECT_EQ(unlink(at("keep").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(fs.exists(u"\\keep"));
  const std::vector<std::string> refused{"DeleteFile \\keep del", "Cleanup \\keep", "CloseFile \\keep"};
  EXPECT_TRUE(inOrder(logOnceInOrder(fs, refused), refused)) << joined(fs.log());
  // A delete that fails at clean-up (which has no answer) is not reported as done.
  fs.addFile(u"\\stuck", "x");
  // This answer makes the delete at clean-up fail without any status, yet unlink must still fail,
  // with EIO, and leave the file in place.
  fs.answer("Cleanup", u"\\stuck", STATUS_ACCESS_DENIED);
  errno = 0;
  EXPECT_EQ(unlink(at("stuck").c_str()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fs.exists(u"\\stuck"));
  // A failing read.
  fs.addFile(u"\\bad", "x");
  // The open succeeds; only ReadFile is answered, so the device error reaches read as EIO.
  fs.answer("ReadFile", u"\\bad", STATUS_IO_DEVICE_ERROR);
  const int fd = open(at("bad").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char byte;
  errno = 0;
  EXPECT_EQ(read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
}

TEST_F(RequestTest, BadNamesAndUnsupportedItemsAreRefusedWithoutEffect) {
  fs.addFile(u"\\f", "x");
  fs.clearLog();
  // 256 bytes is one more than the 255 a Linux name may hold.
  const std::string tooLong(256, 'n');
  const struct {
    const char* what;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"a new name of 256 bytes", [&] { return errnoOf(open(at(tooLong).c_str(), O_CREAT | O_WRONLY, 0644)); },
       ENAMETOOLONG},
      {"a new folder name of 256 bytes", [&] { return errnoOf(mkdir(at(tooLong).c_str(), 0755)); }, ENAMETOOLONG},
      {"a rename to 256 bytes", [&] { return errnoOf(rename(at("f").c_str(), at(tooLong).c_str())); }, ENAMETOOLONG},
      {"a link name of 256 bytes", [&] { return errnoOf(symlink("f", at(tooLong).c_str())); }, ENAMETOOLONG},
      {"a special file name of 256 bytes", [&] { return errnoOf(mkfifo(at(tooLong).c_str(), 0644)); }, ENAMETOOLONG},
      {"hard link", [&] { return errnoOf(link(at("f").c_str(), at("h").c_str())); }, EPERM},
      {"fifo without security callbacks to keep its type", [&] { return errnoOf(mkfifo(at("p").c_str(), 0644)); },
       EPERM},
      {"set xattr", [&] { return errnoOf(setxattr(at("f").c_str(), "user.x", "1", 1, 0)); }, EOPNOTSUPP},
      {"get xattr",
       [&] {
         char value[8];
         return errnoOf(static_cast<int>(getxattr(at("f").c_str(), "user.x", value, sizeof value)));
       },
       EOPNOTSUPP},
      {"get xattr again, answered by the kernel",
       [&] {
         // The same getxattr again must give the same errno.
         char value[8];
         return errnoOf(static_cast<int>(getxattr(at("f").c_str(), "user.x", value, sizeof value)));
       },
       EOPNOTSUPP},
      {"list xattrs",
       [&] {
         char names[64];
         return errnoOf(static_cast<int>(listxattr(at("f").c_str(), names, sizeof names)));
       },
       EOPNOTSUPP},
      {"remove xattr", [&] { return errnoOf(removexattr(at("f").c_str(), "user.x")); }, EOPNOTSUPP},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.error) << c.what;
  }
  // None of the refused calls may reach a create or a move, so \f keeps its x.
  for (const std::string& line : fs.log()) {
    EXPECT_EQ(line.find(" create "), std::string::npos) << "nothing is created: " << line;
    EXPECT_EQ(line.find("MoveFile"), std::string::npos) << line;
  }
  EXPECT_EQ(fs.contents(u"\\f"), "x");
}

// A delete that does not happen leaves a read-only file read-only: refused by DeleteFile, or
// silently not done at clean-up.
TEST_F(RequestTest, AReadOnlyFileThatIsNotDeletedStaysReadOnly) {
  const struct {
    const char* callback;
    NTSTATUS status;
    int error;
  } cases[] = {
      {"DeleteFile", STATUS_ACCESS_DENIED, EACCES},
      {"Cleanup", STATUS_SUCCESS, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    // Both cases use the same path, so the file is added again and the answers are cleared before
    // each case.
    fs.addFile(u"\\keep", "x", FILE_ATTRIBUTE_READONLY);
    fs.clearAnswers();
    fs.answer(c.callback, u"\\keep", c.status);
    // The unlink sequence sets 0x80 before DeleteFile, yet after the failed delete the attribute
    // must read READONLY again.
    EXPECT_EQ(errnoOf(unlink(at("keep").c_str())), c.error);
    EXPECT_TRUE(fs.exists(u"\\keep"));
    EXPECT_EQ(fs.attributes(u"\\keep"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  fs.clearAnswers();
}

// A move refused after the empty target folder was deleted makes that folder again.
TEST_F(RequestTest, ARefusedMoveOntoAnEmptyFolderLeavesTheFolder) {
  fs.addFolder(u"\\src");
  fs.addFolder(u"\\dst");
  // The answer refuses MoveFile after the empty \dst has already been deleted. The log shows \dst
  // is then created again as a folder.
  fs.answer("MoveFile", u"\\src", STATUS_ACCESS_DENIED);
  EXPECT_EQ(errnoOf(rename(at("src").c_str(), at("dst").c_str())), EACCES);
  EXPECT_TRUE(fs.exists(u"\\src"));
  EXPECT_TRUE(fs.exists(u"\\dst"));
  EXPECT_TRUE(inOrder(fs.log(),
                      {"DeleteDirectory \\dst del", "MoveFile \\src \\dst replace", "ZwCreateFile \\dst create dir r"}))
      << joined(fs.log());
  fs.clearAnswers();
}

// Names that are not plain UTF-8, or hold a backslash, reach the callbacks in their volume form and
// come back from a listing as the same bytes.
TEST_F(RequestTest, EveryLinuxNameReachesTheCallbacksAndListsBack) {
  const struct {
    std::string kernel;
    std::u16string volume;
  } cases[] = {
      {"a\\b", u"\\a\uF05Cb"},
      {"\xff", u"\\\xDCFF"},
      {"caf\xe9 \\", u"\\caf\xDCE9 \uF05C"},
  };
  // The listing of the mount root must give exactly these names and the dot entries.
  std::set<std::string> expected = {".", ".."};
  for (const auto& c : cases) {
    // Each file holds its own kernel name, so the contents check also confirms the data reached
    // the right item.
    ASSERT_EQ(writeWhole(c.kernel, O_CREAT | O_WRONLY, c.kernel), 0) << c.kernel;
    EXPECT_TRUE(fs.exists(c.volume)) << c.kernel;
    EXPECT_EQ(fs.contents(c.volume), c.kernel);
    expected.insert(c.kernel);
  }
  std::set<std::string> listed;
  DIR* folder = opendir(volume->mountPoint().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* entry = readdir(folder)) {
    listed.insert(entry->d_name);
  }
  closedir(folder);
  EXPECT_EQ(listed, expected);
}

TEST_F(RequestTest, ASymbolicLinkIsAReparsePointFileHoldingItsTarget) {
  // The target is stored as the contents of a file with the reparse-point attribute.
  ASSERT_EQ(symlink("../some target", at("l").c_str()), 0) << std::strerror(errno);
  EXPECT_NE(fs.attributes(u"\\l") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(fs.contents(u"\\l"), "../some target");
  struct stat st {};
  ASSERT_EQ(lstat(at("l").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFLNK | 0777u);
  char buffer[64] = {};
  // 14 is the length of ../some target. readlink adds no terminator, which is why buffer was
  // zeroed first.
  EXPECT_EQ(readlink(at("l").c_str(), buffer, sizeof buffer), 14);
  EXPECT_EQ(std::string(buffer), "../some target");
  // A target longer than the buffer is cut, as readlink(2) cuts it.
  EXPECT_EQ(readlink(at("l").c_str(), buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "../so");
  // A link over an existing name is refused with EEXIST, and readlink on a plain file is refused
  // with EINVAL.
  EXPECT_EQ(errnoOf(symlink("x", at("l").c_str())), EEXIST);
  fs.addFile(u"\\plain", "text");
  EXPECT_EQ(readlink(at("plain").c_str(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(RequestTest, VolumeFiguresComeFromTheCallbacks) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(volume->mountPoint().c_str(), &st), 0);
  // Block counts are in f_frsize units, so the products give bytes: 1 GiB in all, 512 MiB free and
  // 256 MiB available, with 200 as the name limit.
  EXPECT_EQ(st.f_blocks * st.f_frsize, 1ull << 30);
  EXPECT_EQ(st.f_bfree * st.f_frsize, 512ull << 20);
  EXPECT_EQ(st.f_bavail * st.f_frsize, 256ull << 20);
  EXPECT_EQ(st.f_namemax, 200u);
  EXPECT_TRUE(inOrder(fs.log(), {"GetDiskFreeSpace", "GetVolumeInformation"})) << joined(fs.log());
}

TEST_F(RequestTest, EverydayToolsWorkOnTheVolume) {
  // The source lives outside the volume, so cp reads a normal file and writes through the mount;
  // it is removed once copied.
  char sourceName[] = "/tmp/norvex-dokan-src-XXXXXX";
  const int sourceFd = mkstemp(sourceName);
  ASSERT_GE(sourceFd, 0);
  const std::string payload(300000, 'q');
  ASSERT_EQ(write(sourceFd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  close(sourceFd);

  // Each tool runs without a shell and must exit 0, and its effect is then checked in the
  // MemoryFs.
  EXPECT_EQ(runProgram({"mkdir", at("dir")}), 0);
  EXPECT_EQ(runProgram({"cp", sourceName, at("dir/copy")}), 0);
  unlink(sourceName);
  EXPECT_EQ(fs.contents(u"\\dir\\copy"), payload);
  EXPECT_EQ(runProgram({"mv", at("dir/copy"), at("moved")}), 0);
  EXPECT_TRUE(fs.exists(u"\\moved"));
  EXPECT_FALSE(fs.exists(u"\\dir\\copy"));
  EXPECT_EQ(runProgram({"truncate", "-s", "10", at("moved")}), 0);
  EXPECT_EQ(fs.contents(u"\\moved"), std::string(10, 'q'));
  EXPECT_EQ(runProgram({"touch", at("dir/new")}), 0);
  EXPECT_TRUE(fs.exists(u"\\dir\\new"));

  std::string listing;
  EXPECT_EQ(runProgram({"ls", "-l", at("dir")}, &listing), 0);
  EXPECT_NE(listing.find("new"), std::string::npos) << listing;
  // -rw-r--r-- is the 0644 shown for a file with no descriptor.
  EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
  std::string df;
  EXPECT_EQ(runProgram({"df", volume->mountPoint()}, &df), 0);
  EXPECT_NE(df.find("norvex"), std::string::npos) << df;

  // The removals run in this order so dir is empty when rmdir removes it.
  EXPECT_EQ(runProgram({"rm", at("dir/new")}), 0);
  EXPECT_EQ(runProgram({"rmdir", at("dir")}), 0);
  EXPECT_FALSE(fs.exists(u"\\dir"));
  EXPECT_EQ(runProgram({"rm", at("moved")}), 0);
  EXPECT_FALSE(fs.exists(u"\\moved"));
}

} // namespace
