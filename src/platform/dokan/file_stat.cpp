/*
 * Converts between FILETIME's 100 ns ticks since 1601 and timespec, and builds the stat and
 * statvfs the kernel is shown. statFromFileInformation fills defaults from the file information,
 * then applyPosixMetadata lays the descriptor's owner, group, mode and special type over them.
 * metadataOfStat and showsAsDefault work the other way, deciding what a descriptor must hold to
 * show a given stat.
 */
#include "platform/dokan/file_stat.h"

#include <sys/sysmacros.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace norvex::daemon {
namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::int64_t epochOffsetTicks = 116'444'736'000'000'000;

} // namespace

mode_t defaultPermissions(bool isDirectory, const StatOwner& owner) {
  // With allow_other the owner-only modes are chosen, so other users get no access unless a
  // descriptor grants it.
  if (owner.othersAllowed) {
    return isDirectory ? 0700 : 0600;
  }
  return isDirectory ? 0755 : 0644;
}

timespec timespecFromFileTime(const FILETIME& time) {
  const std::uint64_t raw = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // Values beyond INT64_MAX ticks (year 30828) are clamped; they have no meaning here.
  const std::int64_t ticks = raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(raw);
  const std::int64_t sinceUnix = ticks - epochOffsetTicks;
  std::int64_t seconds = sinceUnix / ticksPerSecond;
  std::int64_t rest = sinceUnix % ticksPerSecond;
  // Integer division truncates toward zero, so before 1970 the remainder is negative: e.g.
  // sinceUnix of -5 ticks gives seconds 0 and rest -5, corrected to seconds -1 and rest 9'999'995,
  // a tv_nsec of 999'999'500.
  if (rest < 0) {
    rest += ticksPerSecond;
    seconds -= 1;
  }
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

FILETIME fileTimeFromTimespec(const timespec& time) {
  // Before 1601 there is no FILETIME: such times become 0.
  const std::int64_t minSeconds = -epochOffsetTicks / ticksPerSecond;
  std::int64_t ticks = 0;
  if (time.tv_sec >= minSeconds) {
    // tv_sec minus minSeconds counts seconds since 1601: tv_sec 0 gives 11'644'473'600 seconds,
    // which times ticksPerSecond is exactly epochOffsetTicks; nanoseconds below 100 are dropped.
    ticks = (static_cast<std::int64_t>(time.tv_sec) - minSeconds) * ticksPerSecond + time.tv_nsec / 100;
  }
  FILETIME result{};
  result.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return result;
}

void statFromFileInformation(const BY_HANDLE_FILE_INFORMATION& info, const FILETIME& changeTime, bool isDirectory,
                             const StatOwner& owner, unsigned long blockSize, struct stat* out) {
  std::memset(out, 0, sizeof(*out));
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  mode_t mode = (isDirectory ? S_IFDIR : S_IFREG) | defaultPermissions(isDirectory, owner);
  // READONLY clears the write bit of all three classes here; when the descriptor gives
  // permissions, applyPosixMetadata replaces these bits and clears only the owner's.
  if (readOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  }
  out->st_mode = mode;
  // A link count of zero is shown as one, so an item that was found does not appear to have no
  // links.
  out->st_nlink = info.nNumberOfLinks == 0 ? 1 : info.nNumberOfLinks;
  out->st_ino = static_cast<ino_t>(std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  out->st_uid = owner.uid;
  out->st_gid = owner.gid;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out->st_size = static_cast<off_t>(size);
  // Blocks are always 512-byte units whatever blockSize is, rounded up: 1 byte gives 1, 513 bytes
  // give 2, an empty file 0.
  out->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  out->st_blksize = static_cast<blksize_t>(blockSize);
  out->st_atim = timespecFromFileTime(info.ftLastAccessTime);
  out->st_mtim = timespecFromFileTime(info.ftLastWriteTime);
  // An all-zero change time means the callback gave none, so ctime falls back to the write time.
  const bool changeGiven = changeTime.dwLowDateTime != 0 || changeTime.dwHighDateTime != 0;
  out->st_ctim = changeGiven ? timespecFromFileTime(changeTime) : out->st_mtim;
}

void applyPosixMetadata(const DescribedMetadata& described, DWORD attributes, bool isDirectory, struct stat* out) {
  if (described.uid) {
    out->st_uid = static_cast<uid_t>(*described.uid);
  }
  if (described.gid) {
    out->st_gid = static_cast<gid_t>(*described.gid);
  }
  mode_t type = isDirectory ? S_IFDIR : S_IFREG;
  // The defaults already lose every write bit to READONLY; a chosen mode keeps the others' bits,
  // READONLY being the owner's write bit only.
  mode_t permissions = out->st_mode & 07777;
  if (described.permissions) {
    permissions = static_cast<mode_t>(*described.permissions & 07777);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      permissions &= ~static_cast<mode_t>(S_IWUSR);
    } else {
      permissions |= S_IWUSR;
    }
  }
  // The link check comes first, so a reparse point shows as a link even if the descriptor names a
  // special type; folders take neither branch and stay folders.
  if (!isDirectory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    type = S_IFLNK;
    permissions = 0777; // a link's own bits mean nothing; Linux shows them all set
  } else if (!isDirectory && described.type != SpecialType::None) {
    // The type's value shifted left by 12 lands in the S_IFMT bits of the mode.
    type = static_cast<mode_t>(static_cast<std::uint32_t>(described.type) << 12);
    if (described.type == SpecialType::CharDevice || described.type == SpecialType::BlockDevice) {
      out->st_rdev = makedev(described.deviceMajor, described.deviceMinor);
    }
  }
  out->st_mode = type | permissions;
}

bool showsAsDefault(const PosixMetadata& metadata, bool isDirectory, const StatOwner& mountOwner) {
  return metadata.type == SpecialType::None && metadata.uid == mountOwner.uid && metadata.gid == mountOwner.gid &&
         metadata.permissions == defaultPermissions(isDirectory, mountOwner);
}

PosixMetadata metadataOfStat(const struct stat& st) {
  PosixMetadata metadata;
  metadata.uid = st.st_uid;
  metadata.gid = st.st_gid;
  metadata.permissions = st.st_mode & 07777;
  // Only FIFOs, sockets and character and block devices set a type; any other mode leaves the type
  // as constructed.
  switch (st.st_mode & S_IFMT) {
  case S_IFIFO: metadata.type = SpecialType::Fifo; break;
  case S_IFSOCK: metadata.type = SpecialType::Socket; break;
  case S_IFCHR: metadata.type = SpecialType::CharDevice; break;
  case S_IFBLK: metadata.type = SpecialType::BlockDevice; break;
  default: break;
  }
  // Device numbers are taken from every stat; applyPosixMetadata uses them only for character and
  // block devices.
  metadata.deviceMajor = major(st.st_rdev);
  metadata.deviceMinor = minor(st.st_rdev);
  return metadata;
}

void statvfsFromVolume(ULONGLONG freeBytesAvailable, ULONGLONG totalBytes, ULONGLONG totalFreeBytes,
                       DWORD maximumComponentLength, unsigned long blockSize, struct statvfs* out) {
  std::memset(out, 0, sizeof(*out));
  out->f_bsize = blockSize;
  out->f_frsize = blockSize;
  // Each count is rounded down, e.g. 10'000 bytes with blockSize 4096 give 2 blocks; blockSize is
  // a divisor, so it must be nonzero.
  out->f_blocks = static_cast<fsblkcnt_t>(totalBytes / blockSize);
  out->f_bfree = static_cast<fsblkcnt_t>(totalFreeBytes / blockSize);
  out->f_bavail = static_cast<fsblkcnt_t>(freeBytesAvailable / blockSize);
  // E.g. a volume reporting 32767 shows NAME_MAX, 255 on Linux.
  out->f_namemax = maximumComponentLength > NAME_MAX ? NAME_MAX : maximumComponentLength;
}

} // namespace norvex::daemon
