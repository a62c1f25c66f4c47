/*
 * A table-driven check of PathMatchSpecW. Each row pairs a name and a pattern with the expected
 * answer, and the row index is printed with any mismatch so a failing row can be found. Null
 * arguments are checked after the table.
 */
#include "platform/win32/shell.h"

#include <gtest/gtest.h>

namespace {

TEST(PathMatchSpecW, FollowsWindowsWildcardRules) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool matches;
  };
  // The whole name must be consumed, so "abcd" fails "a*b*c" because the pattern has nothing for
  // the trailing "d". An empty pattern matches nothing, while "*" matches even the empty name.
  const Case cases[] = {
      {u"report.txt", u"*", true},
      {u"report.txt", u"*.txt", true},
      {u"report.TXT", u"*.txt", true},  // case-insensitive
      {u"ÄRGER.txt", u"ärger.*", true}, // beyond ASCII too
      {u"report.txt", u"*.doc", false},
      {u"report", u"*.*", true}, // *.* also takes names without a dot
      {u"report", u"rep*.*", true},
      {u"report", u"*.txt", false},
      {u"a.b.c", u"*.c", true},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false}, // '?' is exactly one character
      {u"abbbc", u"a*b*c", true},
      {u"abcd", u"a*b*c", false},
      {u"x.doc", u"*.txt;*.doc", true},   // several patterns
      {u"x.doc", u"*.txt; *.doc ", true}, // spaces around a pattern are ignored
      {u"x.pdf", u"*.txt;*.doc", false},
      {u".", u"*", true},
      {u"..", u"*", true},
      {u"name", u"", false},
      {u"", u"*", true},
      {u"exact", u"exact", true},
      {u"exact", u"exac", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The call returns a BOOL, so it is compared against FALSE to get a bool for the comparison
    // with the row.
    EXPECT_EQ(PathMatchSpecW(c.name, c.pattern) != FALSE, c.matches) << "row " << row;
    ++row;
  }
  // A null name or a null pattern gives FALSE rather than a match or a crash.
  EXPECT_FALSE(PathMatchSpecW(nullptr, u"*"));
  EXPECT_FALSE(PathMatchSpecW(u"x", nullptr));
}

} // namespace
