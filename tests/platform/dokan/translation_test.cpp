// The pure pieces of the request translation: open flags, names, times, the attributes shown,
// the volume figures, mount options and mount point texts.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "platform/dokan/dokan.h"
#include "platform/dokan/file_stat.h"
#include "platform/dokan/hidden_items.h"
#include "platform/dokan/kernel_name.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/mount_options.h"
#include "platform/dokan/open_request.h"
#include "platform/text/utf.h"

namespace {

using namespace norvex::daemon;

// The disposition comes from O_CREAT, O_EXCL and O_TRUNC together: O_EXCL with O_CREAT gives
// FILE_CREATE even when O_TRUNC is also set, O_TRUNC alone gives FILE_OVERWRITE, and O_APPEND
// changes neither result; the access comes only from the read/write mode.
TEST(OpenRequestTest, OpenFlagsGiveTheDispositionAndAccess) {
  const struct {
    int flags;
    ULONG disposition;
    ACCESS_MASK access;
  } cases[] = {
      {O_RDONLY, FILE_OPEN, FILE_GENERIC_READ},
      {O_WRONLY, FILE_OPEN, FILE_GENERIC_WRITE},
      {O_RDWR, FILE_OPEN, FILE_GENERIC_READ | FILE_GENERIC_WRITE},
      {O_WRONLY | O_TRUNC, FILE_OVERWRITE, FILE_GENERIC_WRITE},
      {O_RDWR | O_CREAT, FILE_OPEN_IF, FILE_GENERIC_READ | FILE_GENERIC_WRITE},
      {O_WRONLY | O_CREAT | O_EXCL, FILE_CREATE, FILE_GENERIC_WRITE},
      {O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, FILE_CREATE, FILE_GENERIC_WRITE},
      {O_WRONLY | O_CREAT | O_TRUNC, FILE_OVERWRITE_IF, FILE_GENERIC_WRITE},
      {O_WRONLY | O_APPEND, FILE_OPEN, FILE_GENERIC_WRITE},
  };
  for (const auto& c : cases) {
    // The oct manipulator after a literal 0 prints the flags as a C octal literal.
    EXPECT_EQ(dispositionFromOpenFlags(c.flags), c.disposition) << std::oct << "flags 0" << c.flags;
    EXPECT_EQ(accessFromOpenFlags(c.flags), c.access) << std::oct << "flags 0" << c.flags;
  }
}

// A name collision counts as success only for FILE_SUPERSEDE, FILE_OPEN_IF and FILE_OVERWRITE_IF,
// the dispositions that may open an existing item, and is EEXIST otherwise; success and
// access-denied translate the same way for every disposition.
TEST(OpenRequestTest, CollisionIsAnOpenOnlyForDispositionsThatMayOpen) {
  const struct {
    ULONG disposition;
    int error;
  } cases[] = {
      {FILE_SUPERSEDE, 0},   {FILE_OPEN_IF, 0},   {FILE_OVERWRITE_IF, 0},
      {FILE_CREATE, EEXIST}, {FILE_OPEN, EEXIST}, {FILE_OVERWRITE, EEXIST},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openErrno(STATUS_OBJECT_NAME_COLLISION, c.disposition), c.error) << "disposition " << c.disposition;
    EXPECT_EQ(openErrno(STATUS_SUCCESS, c.disposition), 0);
    EXPECT_EQ(openErrno(STATUS_ACCESS_DENIED, c.disposition), EACCES);
  }
}

// Only the owner write bit decides read-only: 0644 gives FILE_ATTRIBUTE_NORMAL and 0444 READONLY.
// attributesForMode keeps the other current bits, sets or clears READONLY, drops DIRECTORY, and
// yields NORMAL when nothing remains, so READONLY | HIDDEN with 0600 gives HIDDEN alone.
TEST(OpenRequestTest, OwnerWriteBitDrivesReadOnly) {
  EXPECT_EQ(attributesForCreate(0644), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(attributesForCreate(0444), FILE_ATTRIBUTE_READONLY);
  const struct {
    DWORD current;
    mode_t mode;
    DWORD expected;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0444, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_READONLY, 0644, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0600, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_ARCHIVE, 0400, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      // The folder bit cannot be set and is not passed back.
      {FILE_ATTRIBUTE_DIRECTORY, 0755, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_DIRECTORY, 0555, FILE_ATTRIBUTE_READONLY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attributesForMode(c.current, c.mode), c.expected) << std::hex << c.current << " " << std::oct << c.mode;
  }
}

// The leading slash becomes a backslash and each name is converted on its own, so a backslash
// inside a name becomes U+F05C, and each byte that is not valid UTF-8 becomes U+DC00 plus the
// byte, 0xFF giving U+DCFF; a null path gives nullopt.
TEST(KernelPathTest, KernelPathsBecomeVolumePathsNameByName) {
  const struct {
    const char* kernel;
    std::u16string volume;
  } cases[] = {
      {"/", u"\\"},
      {"/a/b.txt", u"\\a\\b.txt"},
      {"/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80", u"\\\u00e9t\u00e9\\\U0001F600"},
      {"/a\\b/c", u"\\a\uF05Cb\\c"},       // a backslash inside a name is not a separator
      {"/\xff/\xc3", u"\\\xDCFF\\\xDCC3"}, // bytes that are not UTF-8, each escaped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dokanPathFromKernel(c.kernel), c.volume) << c.kernel;
    // Converting back on the same rows pins the mapping as lossless for every listed path.
    EXPECT_EQ(kernelPathFromVolume(c.volume), std::string(c.kernel)) << c.kernel << ": and back";
  }
  EXPECT_EQ(dokanPathFromKernel(nullptr), std::nullopt);
}

// Overlong forms, encoded surrogates and sequences past U+10FFFF are all treated as invalid and
// escaped byte by byte, so EF 81 9C, a real U+F05C, is escaped as three units and never decodes
// back to a backslash.
TEST(KernelPathTest, EveryKernelNameMapsAndComesBackUnchanged) {
  const struct {
    std::string kernel;
    std::u16string volume;
  } cases[] = {
      {"plain", u"plain"},
      {"a\\b", u"a\uF05Cb"},
      {"\\\\", u"\uF05C\uF05C"},
      {"x\x80y", u"x\xDC80y"},                                         // a stray continuation byte
      {"\xff\xfe", u"\xDCFF\xDCFE"},                                   // never a lead byte
      {"\xc3", u"\xDCC3"},                                             // a sequence cut short
      {"\xc0\xaf", u"\xDCC0\xDCAF"},                                   // an overlong '/'
      {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},                         // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},               // past U+10FFFF
      {"\xef\x81\x9c", u"\xDCEF\xDC81\xDC9C"},                         // a genuine U+F05C, kept apart from '\'
      {"\xe2\x82\xac\xff\xf0\x9f\x98\x80", u"\u20AC\xDCFF\U0001F600"}, // valid text around an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volumeNameFromKernel(c.kernel), c.volume) << c.kernel;
    EXPECT_EQ(kernelNameFromVolume(c.volume), c.kernel) << c.kernel;
  }
}

// Empty names, names with a slash or NUL, lone surrogates and a U+DC41 unit that no byte escape
// produces are refused. U+DCC3 U+DCC9 is refused because bytes C3 A9 are valid UTF-8 that the
// forward mapping would have made U+00E9, so the round trip would break. The last two literals
// join into one name, escapes followed by U+DC41.
TEST(KernelPathTest, VolumeNamesWithoutAKernelFormAreNotShown) {
  const std::u16string cases[] = {
      u"",
      u"a/b",
      std::u16string(u"a\0b", 3),
      u"\xD800",       // a lone high surrogate
      u"x\xDC41",      // a lone low surrogate outside the escapes
      u"\xDCC3\xDCA9", // escapes whose bytes read back as U+00E9
      u"\xDCEF\xDC81\xDC9C"
      u"\xDC41",
  };
  for (const auto& name : cases) {
    EXPECT_EQ(kernelNameFromVolume(name), std::nullopt) << name.size();
  }
  // A U+F05C or an escape made elsewhere reads as the name that leads back to it.
  EXPECT_EQ(kernelNameFromVolume(u"\uF05C"), "\\");
  // A lone escape U+DCE9 reads back as byte 0xE9, since 0xE9 does not form valid UTF-8 with its
  // neighbours.
  EXPECT_EQ(kernelNameFromVolume(u"caf\xDCE9"), "caf\xe9");
}

// Only the last name is compared with kernelNameMax, in bytes: a too-long folder earlier in the
// path passes, and a trailing slash does not move the measure off the too-long name before it.
TEST(KernelPathTest, OnlyTheNewNameIsMeasured) {
  const std::string longest(kernelNameMax, 'n');
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {"/" + longest, true},
      {"/" + longest + "n", false},
      {"/" + longest + "n/" + longest, true}, // a folder on the way is looked up, not made
      {"/a/" + longest + "n", false},
      {"/a/" + std::string(kernelNameMax, '\xff'), true}, // bytes, not escapes or UTF-16 units
      {"/a/" + longest + "n/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newNameFits(c.path.c_str()), c.fits) << c.path.size();
  }
}

// A path moves when it equals the source or continues from it after a backslash; the source part
// is replaced by the target, so \d\s\f moved from \d to \e becomes \e\s\f, while a shared name
// start without a separator (\dd), an ancestor of the source, the replaced target and an empty
// path all give nullopt.
TEST(KernelPathTest, AMoveTakesAlongTheItemAndWhatIsBeneathItOnly) {
  const struct {
    const char16_t* path;
    const char16_t* from;
    const char16_t* to;
    std::optional<std::u16string> moved;
  } cases[] = {
      {u"\\x", u"\\x", u"\\y", u"\\y"},
      {u"\\d\\f", u"\\d", u"\\e\\g", u"\\e\\g\\f"},
      {u"\\d\\s\\f", u"\\d", u"\\e", u"\\e\\s\\f"},
      {u"\\d\\f", u"\\d\\f", u"\\f", u"\\f"},
      {u"\\dd", u"\\d", u"\\e", std::nullopt},   // a sibling sharing the name's start
      {u"\\d", u"\\d\\f", u"\\g", std::nullopt}, // the folder of the moved item stays
      {u"\\y", u"\\x", u"\\y", std::nullopt},    // the item the move replaced is not the moved one
      {u"", u"\\x", u"\\y", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(movedPath(c.path, c.from, c.to), c.moved)
        << utf16ToUtf8Lossy(c.path) << " after " << utf16ToUtf8Lossy(c.from);
  }
}

// The name is read from the fixed MAX_PATH array only up to its first NUL, U+F05C turning back
// into a backslash and escapes into their bytes.
TEST(KernelPathTest, ListedNamesAreReadUpToTheirTerminatorAndNeverPastTheMember) {
  WCHAR name[MAX_PATH]{};
  std::u16string text = u"caf\u00e9\uF05C\xDCFF";
  std::copy(text.begin(), text.end(), name);
  EXPECT_EQ(kernelNameFromFindData(name), "caf\xc3\xa9\\\xff");

  // Filling every element removes all terminators, and the result is nullopt rather than a read
  // past the array.
  std::fill(std::begin(name), std::end(name), u'x');
  EXPECT_EQ(kernelNameFromFindData(name), std::nullopt) << "no terminator";

  WCHAR slash[MAX_PATH] = {u'a', u'/', u'b'};
  EXPECT_EQ(kernelNameFromFindData(slash), std::nullopt);
  WCHAR empty[MAX_PATH]{};
  EXPECT_EQ(kernelNameFromFindData(empty), std::nullopt);
  WCHAR lone[MAX_PATH] = {u'a', static_cast<WCHAR>(0xD800)};
  EXPECT_EQ(kernelNameFromFindData(lone), std::nullopt);
}

// Relative paths are resolved against the given working folder "/home/u", repeated slashes, "."
// parts and a trailing slash are dropped, the root stays "/", and ".." is kept as text rather than
// resolved.
TEST(KernelPathTest, MountPointsAreKnownByOneAbsoluteText) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/mnt/x", "/mnt/x"}, {"/mnt/x/", "/mnt/x"},  {"/mnt//x/./", "/mnt/x"}, {"x", "/home/u/x"}, {"./x/", "/home/u/x"},
      {"/", "/"},           {"/a/../b", "/a/../b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeMountPoint(c.path, "/home/u"), c.expected) << c.path;
  }
}

// Only a last name of ".fuse_hidden" followed by exactly 16 lower-case hex digits counts, with or
// without a leading backslash; one digit more or less, upper-case digits, a missing dot, or more
// path after that name all fail.
TEST(HiddenItemsTest, OnlyLibfusesHiddenNamesAreHidden) {
  const struct {
    const char16_t* path;
    bool hidden;
  } cases[] = {
      {u"\\.fuse_hidden0000000200000001", true},
      {u"\\a\\b\\.fuse_hidden00000002000000ff", true},
      {u".fuse_hidden0123456789abcdef", true},
      {u"\\.fuse_hidden000000020000000", false},   // 15 digits
      {u"\\.fuse_hidden00000002000000010", false}, // 17 digits
      {u"\\.fuse_hidden00000002000000FF", false},  // libfuse writes lower case
      {u"\\.fuse_hidden0000000200000001\\x", false},
      {u"\\fuse_hidden0000000200000001", false},
      {u"\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHiddenItemPath(c.path), c.hidden) << std::u16string(c.path).size();
  }
}

// A FILETIME counts 100 ns ticks since 1601, and 116444736000000000 ticks is the Unix epoch, so it
// converts to zero seconds and zero nanoseconds.
TEST(FileStatTest, FileTimesConvertBothWays) {
  const FILETIME unixEpoch{0xD53E8000, 0x019DB1DE}; // 116444736000000000
  timespec t = timespecFromFileTime(unixEpoch);
  EXPECT_EQ(t.tv_sec, 0);
  EXPECT_EQ(t.tv_nsec, 0);

  // 123456700 ns is a whole number of 100 ns ticks, so the round trip is exact.
  const timespec sample{1700000000, 123456700};
  const FILETIME back = fileTimeFromTimespec(sample);
  t = timespecFromFileTime(back);
  EXPECT_EQ(t.tv_sec, sample.tv_sec);
  EXPECT_EQ(t.tv_nsec, sample.tv_nsec);

  // Before 1970: a negative second count with a positive nanosecond part.
  t = timespecFromFileTime(FILETIME{0xD53E8000 - 5, 0x019DB1DE});
  // Five ticks before the epoch is 500 ns earlier: -1 second plus 999999500 ns, a rounded-down
  // second with a positive remainder.
  EXPECT_EQ(t.tv_sec, -1);
  EXPECT_EQ(t.tv_nsec, 999999500);
  // Before 1601 there is no FILETIME.
  const FILETIME early = fileTimeFromTimespec(timespec{-12000000000LL, 0});
  EXPECT_EQ(early.dwLowDateTime, 0u);
  EXPECT_EQ(early.dwHighDateTime, 0u);
}

// The size joins the high and low halves, 1 and 3, into 4294967299; st_blocks counts 512-byte
// units rounded up; a zero link count shows as 1; the uid/gid pair fills st_uid and st_gid.
TEST(FileStatTest, InformationBecomesTheStatShown) {
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  info.nFileSizeHigh = 1;
  info.nFileSizeLow = 3;
  info.nNumberOfLinks = 0;
  info.ftLastWriteTime = fileTimeFromTimespec(timespec{1000, 0});
  info.ftLastAccessTime = fileTimeFromTimespec(timespec{900, 500});
  struct stat st {};
  // A file system that gives no change time (zero) shows the last write time as ctime.
  statFromFileInformation(info, FILETIME{}, false, {1000, 100}, 4096, &st);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(st.st_size, (1LL << 32) + 3);
  EXPECT_EQ(st.st_blocks, ((1LL << 32) + 3 + 511) / 512);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(st.st_ctim.tv_sec, 1000);
  EXPECT_EQ(st.st_atim.tv_sec, 900);
  EXPECT_EQ(st.st_atim.tv_nsec, 500);
  // A given change time is shown to the 100 ns, whatever the write time.
  statFromFileInformation(info, fileTimeFromTimespec(timespec{2000, 123'456'700}), false, {1000, 100}, 4096, &st);
  // A non-zero change time wins over the write time and keeps its 100 ns precision.
  EXPECT_EQ(st.st_ctim.tv_sec, 2000);
  EXPECT_EQ(st.st_ctim.tv_nsec, 123'456'700);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  // Read-only removes every write bit (0444); a read-only folder shows S_IFDIR with execute bits,
  // 0555.
  info.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  statFromFileInformation(info, FILETIME{}, false, {0, 0}, 4096, &st);
  EXPECT_EQ(st.st_mode, S_IFREG | 0444u);
  info.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
  statFromFileInformation(info, FILETIME{}, true, {0, 0}, 4096, &st);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0555u);
}

TEST(FileStatTest, VolumeFiguresBecomeWholeBlocks) {
  struct statvfs st {};
  // The arguments are the caller's free bytes, total bytes, free bytes, name length and block
  // size; each byte count is divided by the block size and truncated, so 50000000 / 4096 gives
  // 12207 blocks.
  statvfsFromVolume(10'000'000, 50'000'000, 20'000'000, 200, 4096, &st);
  EXPECT_EQ(st.f_bsize, 4096u);
  EXPECT_EQ(st.f_frsize, 4096u);
  EXPECT_EQ(st.f_blocks, 50'000'000u / 4096);
  EXPECT_EQ(st.f_bfree, 20'000'000u / 4096);
  EXPECT_EQ(st.f_bavail, 10'000'000u / 4096);
  EXPECT_EQ(st.f_namemax, 200u);
  // A name length above NAME_MAX, here 32767, is capped to NAME_MAX, and zero totals give zero
  // blocks.
  statvfsFromVolume(0, 0, 0, 32767, 512, &st);
  EXPECT_EQ(st.f_namemax, static_cast<unsigned long>(NAME_MAX));
  EXPECT_EQ(st.f_blocks, 0u);
}

TEST(MountOptionsTest, ExtraOptionsAreSeparateArgumentsAndTheKernelAlwaysChecksModes) {
  using Args = std::vector<std::string>;
  const Args base{"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex"};
  // Builds the expected argument list: the fixed prefix, the given middle, then
  // default_permissions, nosuid and nodev, which every call ends with.
  const auto with = [&](std::initializer_list<std::string> middle) {
    Args args = base;
    args.insert(args.end(), middle);
    args.insert(args.end(), {"-o", "default_permissions", "-o", "nosuid", "-o", "nodev"});
    return args;
  };
  // Each comma-separated option is trimmed and passed as its own "-o" pair; empty items are
  // dropped, and a true second argument inserts "-o ro" first.
  EXPECT_EQ(fuseArguments("", false), with({}));
  EXPECT_EQ(fuseArguments(" , ,", false), with({}));
  EXPECT_EQ(fuseArguments(" allow_other ,max_read=131072", false),
            with({"-o", "allow_other", "-o", "max_read=131072"}));
  EXPECT_EQ(fuseArguments("allow_root", false), with({"-o", "allow_root"}));
  // A shell would split or expand this; here it stays one option text.
  EXPECT_EQ(fuseArguments("x=$(touch /tmp/bad) y", true), with({"-o", "ro", "-o", "x=$(touch /tmp/bad) y"}));
  // noatime reaches the kernel's mount flags; the access time options libfuse refuses stay here.
  EXPECT_EQ(fuseArguments("relatime,noatime,strictatime,nodiratime,diratime", false), with({"-o", "noatime"}));
  // Access time options are removed and noatime is passed on only when the final rule is never;
  // here a later atime cancels it, so none is passed.
  EXPECT_EQ(fuseArguments("noatime,allow_other,atime", false), with({"-o", "allow_other"}));
}

// The default is relative with folder times on; strictatime and relatime override whichever came
// earlier, noatime wins over both regardless of order until a later atime clears it, leaving the
// earlier strictatime in force; nodiratime and diratime toggle the folder flag, last one winning.
TEST(MountOptionsTest, AccessTimeOptionsReadAsMountReadsThem) {
  using enum AccessTimeRule;
  const struct {
    const char* options;
    AccessTimeOptions expected;
  } cases[] = {
      {"", {relative, true}},
      {"allow_other,relatime", {relative, true}},
      {"strictatime", {strict, true}},
      {"strictatime,relatime", {relative, true}},
      {"relatime, strictatime", {strict, true}},
      {"noatime", {never, true}},
      {"noatime,strictatime", {never, true}},
      {"strictatime,noatime,atime", {strict, true}},
      {"nodiratime", {relative, false}},
      {"nodiratime,strictatime", {strict, false}},
      {"nodiratime,diratime", {relative, true}},
      {"noatimes,xnodiratime", {relative, true}}, // only whole options count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accessTimeOptions(c.options), c.expected) << c.options;
  }
}

// Set-user-id programs and device nodes would let whoever writes the storage folder act on this
// system; allow_other changes what items without metadata show.
TEST(MountOptionsTest, OptionsThatGiveStorageASayAreRefused) {
  // The first refused option, suid or dev, is reported as its trimmed text; allowsOthers is true
  // only for allow_other as a whole option, so near names such as devices, suidx and allow_others
  // match nothing.
  const struct {
    const char* options;
    std::optional<std::string> refused;
    bool others;
  } cases[] = {
      {"", std::nullopt, false},
      {"allow_other", std::nullopt, true},
      {" allow_other , max_read=131072", std::nullopt, true},
      {"suid", "suid", false},
      {"allow_other, dev ", "dev", true},
      {"nosuid,nodev", std::nullopt, false},
      {"devices,suidx,allow_others", std::nullopt, false},
  };
  for (const auto& row : cases) {
    // Labels both expectations of the row with its option text, so a failure shows which row
    // failed.
    SCOPED_TRACE(row.options);
    EXPECT_EQ(refusedMountOption(row.options), row.refused);
    EXPECT_EQ(allowsOthers(row.options), row.others);
  }
}

} // namespace
