#include "names/iv_list_file.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex::daemon {
namespace {

// The storage folder's path as the lock and the messages see it: the same file the Win32 layer
// opens for that path.
TEST(NativePath, ConvertsLikeTheWin32Layer) {
  const struct {
    const char* what;
    std::u16string path;
    std::string expected;
  } cases[] = {
      {"separators", u"C:\\storage\\sub", "C:/storage/sub"},
      {"mixed separators", u"/tmp/storage\\.iv_list", "/tmp/storage/.iv_list"},
      {"two-byte letters", u"/tmp/\u00e9t\u00e9", "/tmp/\xc3\xa9t\xc3\xa9"},
      {"a surrogate pair is one four-byte sequence", u"/tmp/\U0001F600", "/tmp/\xf0\x9f\x98\x80"},
      {"a lone surrogate names nothing", std::u16string(u"/tmp/") + char16_t(0xD800), ""},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ivListFile::nativePath(c.path).string(), c.expected) << c.what;
  }
}

} // namespace
} // namespace norvex::daemon
