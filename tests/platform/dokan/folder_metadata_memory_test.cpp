// The memory of folder descriptors on its own: lifetime, a clock that goes back, its bound, and
// forgetting. That the mount forgets at every change it makes is in the mounted metadata tests.
#include "platform/dokan/folder_metadata_memory.h"

#include <gtest/gtest.h>

#include <chrono>

namespace norvex::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = FolderMetadataMemory::Clock;

DescribedMetadata withGroup(std::uint32_t gid) {
  DescribedMetadata metadata;
  metadata.gid = gid;
  metadata.permissions = 02775;
  return metadata;
}

TEST(FolderMetadataMemory, RecallsTheSamePathWithinTheLifetimeOnly) {
  FolderMetadataMemory memory(4, 60s);
  const Clock::time_point start{};
  memory.remember(u"\\a", withGroup(7), start);
  auto recalled = memory.recall(u"\\a", start + 60s);
  ASSERT_TRUE(recalled);
  EXPECT_EQ(recalled->gid, 7u);
  EXPECT_EQ(recalled->permissions, 02775u);
  EXPECT_FALSE(memory.recall(u"\\a\\b", start));
  EXPECT_FALSE(memory.recall(u"\\A", start));
  // Past the lifetime the entry is gone, even for a time within it asked afterwards.
  EXPECT_FALSE(memory.recall(u"\\a", start + 61s));
  EXPECT_FALSE(memory.recall(u"\\a", start));
  // A clock that went back does not make an entry young.
  memory.remember(u"\\a", withGroup(8), start + 10s);
  EXPECT_FALSE(memory.recall(u"\\a", start + 9s));
}

TEST(FolderMetadataMemory, RememberingAgainReplacesAndAFullMemoryDropsTheOldest) {
  FolderMetadataMemory memory(2, 60s);
  const Clock::time_point start{};
  memory.remember(u"\\1", withGroup(1), start);
  memory.remember(u"\\2", withGroup(2), start + 1s);
  memory.remember(u"\\1", withGroup(11), start + 2s); // now the younger of the two
  memory.remember(u"\\3", withGroup(3), start + 3s);
  EXPECT_FALSE(memory.recall(u"\\2", start + 3s));
  ASSERT_TRUE(memory.recall(u"\\1", start + 3s));
  EXPECT_EQ(memory.recall(u"\\1", start + 3s)->gid, 11u);
  ASSERT_TRUE(memory.recall(u"\\3", start + 3s));

  memory.forgetAll();
  EXPECT_FALSE(memory.recall(u"\\1", start + 3s));
  EXPECT_FALSE(memory.recall(u"\\3", start + 3s));

  FolderMetadataMemory none(0, 60s);
  none.remember(u"\\1", withGroup(1), start);
  EXPECT_FALSE(none.recall(u"\\1", start));
}

} // namespace
} // namespace norvex::daemon
