// The mount the table shows at a folder: the topmost one, by its escaped path.
#include "platform/dokan/mount_table.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

TEST(MountTable, TheTopmostMountAtAFolderByItsEscapedPath) {
  const std::string table = "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
                            "40 22 0:52 / /tmp/a\\040b rw - fuse.norvex norvex rw,user_id=0\n"
                            "41 40 0:53 / /tmp/a\\040b rw - fuse.norvex norvex rw,user_id=0\n"
                            "42 1 0:54 / /tmp/back\\134slash rw - tmpfs tmpfs rw\n"
                            "truncated line\n";
  struct Case {
    const char* path;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {"/tmp/a b", "0:53"},           // mounted over the first mount there
      {"/tmp/back\\slash", "0:54"},   // a backslash is escaped too
      {"/tmp/a\\040b", std::nullopt}, // the escaped form is not the path
      {"/tmp", std::nullopt},         {"line", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(topMountDevice(table, c.path), c.device) << c.path;
  }
}

} // namespace
} // namespace norvex::daemon
