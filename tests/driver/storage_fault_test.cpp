// A real mount whose storage system calls fail on purpose, one call position at a time. A fixed
// workload (a new file written, an overwrite and fsync, a rename into another folder, a delete, a
// truncation, a new folder, a read) runs with the fault at position p; then the fault is gone and
// the drive must work again, and after a remount the name list must load, the files the workload
// never touched must read back exactly, and every step the program was told succeeded must show
// its whole result. The step that met the fault fails with the errno of the fault, or succeeds
// (an interrupted call retried, a short write completed, a fallback) and is held to its result.
// A crash ends the run; a hang trips the mount's watchdog.
//
// The positions are counted first by running the workload with nothing failing; each sweep below
// then injects at every position, or at every k-th when there are more than `mostRuns` (the
// stride is printed).
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"
#include "platform/win32/test_doubles/fault_injector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

const std::string keyText = utf8(testKey);
constexpr auto mountLimit = std::chrono::seconds(60);

std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 61));
  }
  return text;
}

// What the storage holds before the workload: files it changes and files it never touches.
const std::string keepRoot = pattern(20'000, 'a');
const std::string keepSub = pattern(5'000, 'k');
const std::string overwritten = pattern(12'000, 'o');
const std::string renamed = pattern(3'000, 'r');
const std::string deleted = pattern(100, 'd');
const std::string truncated = pattern(9'000, 't');
const std::string readBack = pattern(70'000, 'b');
// What the workload writes.
const std::string created = pattern(10'000, 'n');
const std::string patch = pattern(4'000, 'p');
constexpr off_t patchAt = 5'000;
constexpr off_t truncatedSize = 3'000;

std::string afterPatch() {
  std::string text = overwritten;
  text.replace(static_cast<std::size_t>(patchAt), patch.size(), patch);
  return text;
}

int errnoOf(bool ok) { return ok ? 0 : errno; }

int writeFile(const fs::path& path, int flags, const std::string& data, off_t at, bool sync) {
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    return errno;
  }
  int error = 0;
  // As programs do: a short count (the kernel splits writes at page edges) goes on with the rest,
  // whose failure then tells why.
  for (std::size_t done = 0; done < data.size() && error == 0;) {
    const ssize_t put = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (put < 0) {
      error = errno;
    } else if (put == 0) {
      error = EIO;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
  if (error == 0 && sync && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

std::optional<std::string> readFile(const fs::path& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  error = 0;
  return data;
}

// One step of the workload on the drive at `root`: 0, or the errno the program got.
struct Step {
  const char* name;
  std::function<int(const fs::path&)> run;
  // Checks the drive after the remount: `succeeded` says what the program was told.
  std::function<void(const fs::path&, bool succeeded)> check;
};

void expectFile(const fs::path& path, const std::string& data) {
  int error = 0;
  const auto got = readFile(path, error);
  ASSERT_TRUE(got) << path << ": " << std::strerror(error);
  EXPECT_TRUE(*got == data) << path << " holds " << got->size() << " bytes, expected " << data.size();
}

// Present with its old or its new contents, or missing when `mayMiss`.
void expectOneOf(const fs::path& path, const std::vector<std::string>& versions, bool mayMiss) {
  if (mayMiss && !fs::exists(path)) {
    return;
  }
  int error = 0;
  const auto got = readFile(path, error);
  ASSERT_TRUE(got) << path << ": " << std::strerror(error);
  bool known = false;
  for (const auto& version : versions) {
    known = known || *got == version;
  }
  EXPECT_TRUE(known) << path << " holds " << got->size() << " bytes matching no expected version";
}

const std::vector<Step>& workload() {
  static const std::vector<Step> steps{
      {"create and write a new file",
       [](const fs::path& root) { return writeFile(root / "new.bin", O_WRONLY | O_CREAT | O_EXCL, created, 0, false); },
       [](const fs::path& root, bool ok) {
         if (ok) {
           expectFile(root / "new.bin", created);
         } else if (fs::exists(root / "new.bin")) {
           // Made, then its write failed: it holds what reached the disk, never other bytes.
           int error = 0;
           const auto got = readFile(root / "new.bin", error);
           ASSERT_TRUE(got) << std::strerror(error);
           EXPECT_EQ(*got, created.substr(0, got->size()));
         }
       }},
      {"overwrite and fsync",
       [](const fs::path& root) { return writeFile(root / "overwrite.bin", O_WRONLY, patch, patchAt, true); },
       [](const fs::path& root, bool ok) {
         if (ok) {
           expectFile(root / "overwrite.bin", afterPatch());
         } else {
           // The part before and after the patch is never touched.
           int error = 0;
           const auto got = readFile(root / "overwrite.bin", error);
           ASSERT_TRUE(got) << std::strerror(error);
           ASSERT_EQ(got->size(), overwritten.size());
           EXPECT_EQ(got->substr(0, patchAt), overwritten.substr(0, patchAt));
         }
       }},
      {"rename into another folder",
       [](const fs::path& root) {
         return errnoOf(::rename((root / "rename.txt").c_str(), (root / "sub" / "moved.txt").c_str()) == 0);
       },
       [](const fs::path& root, bool ok) {
         const bool atOld = fs::exists(root / "rename.txt");
         const bool atNew = fs::exists(root / "sub" / "moved.txt");
         EXPECT_NE(atOld, atNew) << "a file is at exactly one of its two names";
         EXPECT_TRUE(!ok || atNew);
         expectFile(atNew ? root / "sub" / "moved.txt" : root / "rename.txt", renamed);
       }},
      {"delete", [](const fs::path& root) { return errnoOf(::unlink((root / "delete.txt").c_str()) == 0); },
       [](const fs::path& root, bool ok) {
         EXPECT_TRUE(!ok || !fs::exists(root / "delete.txt"));
         expectOneOf(root / "delete.txt", {deleted}, true);
       }},
      {"truncate",
       [](const fs::path& root) { return errnoOf(::truncate((root / "truncate.bin").c_str(), truncatedSize) == 0); },
       [](const fs::path& root, bool ok) {
         const std::string cut = truncated.substr(0, truncatedSize);
         if (ok) {
           expectFile(root / "truncate.bin", cut);
         } else {
           expectOneOf(root / "truncate.bin", {truncated, cut}, false);
         }
       }},
      {"make a new folder", [](const fs::path& root) { return errnoOf(::mkdir((root / "newdir").c_str(), 0755) == 0); },
       [](const fs::path& root, bool ok) { EXPECT_TRUE(!ok || fs::is_directory(root / "newdir")); }},
      {"read a file",
       [](const fs::path& root) {
         int error = 0;
         const auto got = readFile(root / "read.bin", error);
         if (got && *got != readBack) {
           return EBADMSG; // wrong bytes delivered as if read: never acceptable
         }
         return error;
       },
       [](const fs::path& root, bool) { expectFile(root / "read.bin", readBack); }},
  };
  return steps;
}

// The files the workload never touches.
void expectUntouched(const fs::path& root) {
  expectFile(root / "keep.bin", keepRoot);
  expectFile(root / "sub" / "keep.bin", keepSub);
}

std::size_t itemsUnder(const fs::path& root, bool storage) {
  std::size_t count = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    count += storage && item.path().filename().string().starts_with(".iv_list") ? 0 : 1;
  }
  return count;
}

// After the fault: the drive makes, writes, renames and reads again, without a remount.
void expectWorking(const fs::path& root) {
  ASSERT_EQ(writeFile(root / "after.bin", O_WRONLY | O_CREAT | O_TRUNC, created, 0, true), 0);
  ASSERT_EQ(::rename((root / "after.bin").c_str(), (root / "sub" / "after.bin").c_str()), 0) << std::strerror(errno);
  expectFile(root / "sub" / "after.bin", created);
  ASSERT_EQ(::unlink((root / "sub" / "after.bin").c_str()), 0);
}

std::string kindNames(const std::vector<SystemCallKind>& kinds) {
  static constexpr const char* names[] = {"open",   "read",        "write",     "sync", "truncate", "status", "rename",
                                          "unlink", "make folder", "attribute", "list", "metadata", "link"};
  static_assert(std::size(names) == static_cast<std::size_t>(SystemCallKind::link) + 1, "a name for every kind");
  std::string text;
  for (SystemCallKind kind : kinds) {
    text += (text.empty() ? "" : ", ") + std::string(names[static_cast<int>(kind)]);
  }
  return text.empty() ? "none" : text;
}

struct Sweep {
  const char* name;
  std::optional<SystemCallKind> kind;
  int error;
  bool shortWrite;
  std::uint64_t count;   // faulty calls in a row from the position
  std::set<int> allowed; // errnos the step that met the fault may report
  // A cut-back that failed after a short name record leaves the part for the loader to keep aside.
  bool mayDamageList = false;
};

class StorageFaults : public ::testing::Test {
protected:
  // The storage every run starts from, made once through a mount.
  static void SetUpTestSuite() {
    folders_ = new MountFolders;
    MountedVolume volume(folders_->storage, folders_->mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    const fs::path& root = volume.root();
    fs::create_directories(root / "sub");
    writeAll(root / "keep.bin", keepRoot);
    writeAll(root / "sub" / "keep.bin", keepSub);
    writeAll(root / "overwrite.bin", overwritten);
    writeAll(root / "rename.txt", renamed);
    writeAll(root / "delete.txt", deleted);
    writeAll(root / "truncate.bin", truncated);
    writeAll(root / "read.bin", readBack);
  }
  static void TearDownTestSuite() {
    delete folders_;
    folders_ = nullptr;
  }

  // A fresh copy of the starting storage.
  fs::path freshStorage(const TempFolder& temp) const {
    const fs::path storage = temp.path() / "storage";
    fs::copy(folders_->storage, storage, fs::copy_options::recursive);
    return storage;
  }

  // Runs the workload on a fresh copy with `plan` armed: the errno of each step and, per step, the
  // calls it made under the plan.
  struct Outcome {
    std::vector<int> errors;
    std::vector<std::uint64_t> callsBefore; // calls counted before each step, then the total
    std::vector<SystemCallKind> faultedKinds;
  };
  Outcome runWorkload(const FaultPlan& plan, const TempFolder& temp, const fs::path& storage) {
    Outcome outcome;
    FaultInjector calls;
    ScopedSystemCalls installed(calls);
    MountedVolume volume(storage, temp.path() / "mount", keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    calls.arm(plan);
    for (const auto& step : workload()) {
      outcome.callsBefore.push_back(calls.counted());
      outcome.errors.push_back(step.run(volume.root()));
    }
    outcome.callsBefore.push_back(calls.counted());
    outcome.faultedKinds = calls.injectedKinds();
    calls.disarm();
    expectUntouched(volume.root());
    expectWorking(volume.root());
    return outcome;
  }

  void sweep(const Sweep& s) {
    FaultPlan counting;
    counting.kind = s.kind;
    counting.count = 0;
    std::uint64_t positions = 0;
    {
      TempFolder temp("norvex-fault");
      const fs::path storage = freshStorage(temp);
      const Outcome clean = runWorkload(counting, temp, storage);
      ASSERT_EQ(clean.errors, std::vector<int>(workload().size(), 0)) << "the workload itself fails";
      positions = clean.callsBefore.back();
    }
    ASSERT_GT(positions, 0u);
    const std::uint64_t stride = (positions + mostRuns - 1) / mostRuns;
    std::cout << s.name << ": " << positions << " call positions, a fault at "
              << (stride == 1 ? std::string("every one") : "every " + std::to_string(stride) + "th") << std::endl;
    for (std::uint64_t position = 0; position < positions; position += stride) {
      SCOPED_TRACE(::testing::Message() << s.name << ", fault at call " << position);
      TempFolder temp("norvex-fault");
      const fs::path storage = freshStorage(temp);
      FaultPlan plan;
      plan.kind = s.kind;
      plan.position = position;
      plan.count = s.count;
      plan.error = s.error;
      plan.shortWrite = s.shortWrite;
      const Outcome outcome = runWorkload(plan, temp, storage);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      SCOPED_TRACE(::testing::Message() << "the failed calls: " << kindNames(outcome.faultedKinds));
      for (std::size_t i = 0; i < workload().size(); ++i) {
        // Whether the step made one of the failing calls (the plan fails `count` in a row).
        const bool faulted = outcome.callsBefore[i] < position + s.count && position < outcome.callsBefore[i + 1];
        const int error = outcome.errors[i];
        if (faulted) {
          // Success is allowed (a retried call, a completed short write, a fallback): the checks
          // after the remount then hold it to its whole result. A failed look-up (status or
          // attribute read) among the failed calls is held to safety only: it still reads as a
          // missing or refused item.
          const bool lookup =
              std::any_of(outcome.faultedKinds.begin(), outcome.faultedKinds.end(), [](SystemCallKind kind) {
                return kind == SystemCallKind::status || kind == SystemCallKind::attribute;
              });
          EXPECT_TRUE(error == 0 || lookup || s.allowed.contains(error))
              << workload()[i].name << " met the fault and answered " << std::strerror(error);
        } else {
          EXPECT_EQ(error, 0) << workload()[i].name << " failed without meeting the fault: " << std::strerror(error);
        }
      }
      // The name list loads again, and everything reads back as the program was told.
      MountedVolume again(storage, temp.path() / "mount", keyText, EncryptionMethod::AES_CTR_256, mountLimit);
      expectUntouched(again.root());
      // A stored item whose name has no record would be in the storage but not on the drive.
      EXPECT_EQ(itemsUnder(storage, true), itemsUnder(again.root(), false)) << "a stored item without its name";
      for (std::size_t i = 0; i < workload().size(); ++i) {
        SCOPED_TRACE(workload()[i].name);
        workload()[i].check(again.root(), outcome.errors[i] == 0);
      }
      expectWorking(again.root());
      for (const auto& item : fs::directory_iterator(storage)) {
        EXPECT_TRUE(s.mayDamageList || item.path().filename().string().find(".iv_list.damaged") == std::string::npos)
            << "the name list was damaged: " << item.path();
      }
    }
  }

  static constexpr std::uint64_t mostRuns = 300;
  static MountFolders* folders_;
};

MountFolders* StorageFaults::folders_ = nullptr;

TEST_F(StorageFaults, FailedReadsAreIoErrors) { sweep({"EIO at every call", std::nullopt, EIO, false, 1, {EIO}}); }

TEST_F(StorageFaults, FullDiskWritesAreRefusedAsFull) {
  sweep({"ENOSPC at every write", SystemCallKind::write, ENOSPC, false, 1, {ENOSPC}});
  sweep({"EDQUOT at every write", SystemCallKind::write, EDQUOT, false, 1, {ENOSPC, EDQUOT}});
}

// A write cut short by a disk that then fills up, and the clean-up after it failing as well: three
// calls in a row fail, the first of them a half-done write.
TEST_F(StorageFaults, ShortWritesThenAFullDisk) {
  sweep({"short write, then ENOSPC", std::nullopt, ENOSPC, true, 3, {ENOSPC}, true});
}

TEST_F(StorageFaults, InterruptedCallsAreRetriedOrReported) {
  sweep({"EINTR at every call", std::nullopt, EINTR, false, 1, {EINTR, EIO}});
}

} // namespace
} // namespace norvex::daemon::test
