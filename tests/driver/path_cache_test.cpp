/*
 * Checks PathCache's recency eviction. A table of insert and lookup steps is run, each case as its
 * own parameterised test named after the case, followed by a long run of inserts against a bound
 * of 64. After the steps, the size must equal the number of kept entries, each kept key must be
 * found with its value, and each gone key must miss.
 */
#include "driver/path_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

// One step: insert `key` -> `value`, or (value null) look `key` up.
struct Step {
  // The key is inserted when value is non-null, and looked up when value is null.
  const char16_t* key;
  const char16_t* value;
};

struct CacheCase {
  const char* name;
  std::size_t capacity;
  std::vector<Step> steps;
  std::map<std::u16string, std::u16string> kept; // what the cache holds afterwards
  // The keys that must miss afterwards, including keys that were only looked up and never
  // inserted.
  std::vector<std::u16string> gone;
};

// For example, in a_hit_counts_as_use, a and b fill capacity 2. The lookup of a leaves b least
// recent, so inserting c evicts b.
const CacheCase cases[] = {
    {"oldest_goes_first",
     2,
     {{u"\\a", u"1"}, {u"\\b", u"2"}, {u"\\c", u"3"}},
     {{u"\\b", u"2"}, {u"\\c", u"3"}},
     {u"\\a"}},
    {"a_hit_counts_as_use",
     2,
     {{u"\\a", u"1"}, {u"\\b", u"2"}, {u"\\a", nullptr}, {u"\\c", u"3"}},
     {{u"\\a", u"1"}, {u"\\c", u"3"}},
     {u"\\b"}},
    {"a_miss_changes_nothing",
     2,
     {{u"\\a", u"1"}, {u"\\b", u"2"}, {u"\\x", nullptr}, {u"\\c", u"3"}},
     {{u"\\b", u"2"}, {u"\\c", u"3"}},
     {u"\\a", u"\\x"}},
    {"replacing_keeps_one_entry_and_counts_as_use",
     2,
     {{u"\\a", u"1"}, {u"\\b", u"2"}, {u"\\a", u"9"}, {u"\\c", u"3"}},
     {{u"\\a", u"9"}, {u"\\c", u"3"}},
     {u"\\b"}},
    {"capacity_one", 1, {{u"\\a", u"1"}, {u"\\b", u"2"}}, {{u"\\b", u"2"}}, {u"\\a"}},
    {"capacity_zero_keeps_nothing", 0, {{u"\\a", u"1"}}, {}, {u"\\a"}},
};

class PathCacheTable : public testing::TestWithParam<CacheCase> {};

TEST_P(PathCacheTable, KeepsTheMostRecentlyUsed) {
  const CacheCase& c = GetParam();
  PathCache cache(c.capacity);
  for (const Step& step : c.steps) {
    if (step.value != nullptr) {
      cache.insert(step.key, step.value);
    } else {
      // The result is discarded; only the effect on recency is being tested.
      cache.find(step.key);
    }
  }
  // The checks below only call find, and no insert follows, so they can reorder recency but cannot
  // evict anything.
  EXPECT_EQ(cache.size(), c.kept.size());
  for (const auto& [key, value] : c.kept) {
    const std::u16string* found = cache.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, value);
  }
  for (const auto& key : c.gone) {
    EXPECT_EQ(cache.find(key), nullptr);
  }
}

// The case name becomes the test name, so case names keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PathCacheTable, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::u16string nameNumber(int i) {
  const std::string digits = std::to_string(i);
  // For 42 this gives \folder\42. The digits are ASCII, so widening each char is exact.
  return u"\\folder\\" + std::u16string(digits.begin(), digits.end());
}

// Many more names than room: the size stays at the bound and the newest names are the ones kept.
TEST(PathCache, StaysWithinItsBoundOverALongRun) {
  constexpr int capacity = 64;
  constexpr int names = 1000;
  PathCache cache(capacity);
  for (int i = 0; i < names; ++i) {
    cache.insert(nameNumber(i), u"\\1" + nameNumber(i));
    ASSERT_LE(cache.size(), static_cast<std::size_t>(capacity));
  }
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(capacity));
  // 936 through 999 are the 64 newest entries, so 935 is the most recently evicted name.
  EXPECT_EQ(cache.find(nameNumber(names - capacity - 1)), nullptr);
  for (int i = names - capacity; i < names; ++i) {
    ASSERT_NE(cache.find(nameNumber(i)), nullptr) << i;
  }
}

} // namespace
} // namespace norvex::daemon
