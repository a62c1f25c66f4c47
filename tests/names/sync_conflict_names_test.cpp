// The pure parts of sharing a storage folder between devices: the range new numbers are drawn
// from and the odds of two devices meeting in it, and the conflict-copy names of sync services
// read back into the name they copied.
#include "names/conflict_copy_name.h"
#include "names/number_range.h"
#include "names/shown_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace norvex::daemon {
namespace {

// The expectations pin a range of 3,000,000,000 values whose highest member has ten digits, with
// 294,967,296 left above it. randomNumberFrom adds randomLow to its input modulo the range size.
// An input of 0 gives randomLow, size − 1 gives randomHigh, and the size itself wraps back to
// randomLow.
TEST(NameNumberRange, LeavesRoomAboveAndStaysTenDigits) {
  using namespace nameNumbers;
  EXPECT_EQ(randomRangeSize(), 3'000'000'000u);
  EXPECT_EQ(headroomAboveRange(), 294'967'296u);
  EXPECT_EQ(randomNumberFrom(0), randomLow);
  EXPECT_EQ(randomNumberFrom(randomRangeSize() - 1), randomHigh);
  EXPECT_EQ(randomNumberFrom(randomRangeSize()), randomLow);
  // The largest 64-bit input is expected to give randomLow plus its plain remainder.
  EXPECT_EQ(randomNumberFrom(std::numeric_limits<std::uint64_t>::max()),
            randomLow + std::numeric_limits<std::uint64_t>::max() % randomRangeSize());
  EXPECT_EQ(std::to_string(randomHigh).size(), 10u);
}

TEST(NameNumberRange, CollisionOdds) {
  using nameNumbers::collisionChance;
  struct Case {
    std::uint64_t names;
    double chance; // 1 - exp(-n^2 / R), R = 3e9
    double tolerance;
  };
  // Worked case: 10000 names give n²/R = 1e8 / 3e9 ≈ 0.0333, and 1 − exp(−0.0333) ≈ 0.0328. For
  // one name the chance is about 1/R.
  const Case cases[] = {
      {0, 0.0, 0.0}, {1, 1.0 / 3e9, 1e-18}, {100, 3.3333e-6, 1e-9}, {1000, 3.3328e-4, 1e-7}, {10000, 0.032784, 1e-5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(collisionChance(c.names), c.chance, c.tolerance) << c.names;
  }
  // With both arguments 2, the expected value is exactly 1 − 0.5⁴ = 0.9375, so it is compared
  // without a tolerance.
  EXPECT_DOUBLE_EQ(collisionChance(2, 2), 1.0 - 0.5 * 0.5 * 0.5 * 0.5);
}

TEST(ConflictCopyName, ServicesFormsAreReadBack) {
  struct Case {
    const char* name;
    const char* original; // nullptr: not a conflict copy
    const char* label;
  };
  // Two forms are accepted. One is a `.sync-conflict-` infix with an eight-digit date, a six-digit
  // time and seven upper-case letters or digits. The other is a parenthesised conflicted-copy
  // suffix with an optional owner and counter. The label writes the time with dots and appends the
  // owner and counter.
  const Case cases[] = {
      {"25.sync-conflict-20261214-120000-ABCDEFG", "25", "conflict 2026-12-14 12.00.00 ABCDEFG"},
      {".sync-conflict-20261214-093005-XY2Z7QA.iv_list", ".iv_list", "conflict 2026-12-14 09.30.05 XY2Z7QA"},
      {"25 (Laptop's conflicted copy 2026-12-14)", "25", "conflict 2026-12-14 Laptop"},
      {".iv_list (Laptop's conflicted copy 2026-12-14)", ".iv_list", "conflict 2026-12-14 Laptop"},
      {"25 (Anna's Laptop's conflicted copy 2026-12-14 (1))", "25", "conflict 2026-12-14 Anna's Laptop 1"},
      {"25 (conflicted copy 2026-12-14 120000)", "25", "conflict 2026-12-14 12.00.00"},
      {"report (conflicted copy 2026-12-14 120000).pdf", "report.pdf", "conflict 2026-12-14 12.00.00"},
      {"25", nullptr, ""},
      {"25.sync-conflict-2026121-120000-ABCDEFG", nullptr, ""},  // a digit short
      {"25.sync-conflict-20261214-120000-abcdefg", nullptr, ""}, // device ids are upper case
      {"25 (conflicted copy)", nullptr, ""},
      {"25-Laptop", nullptr, ""},    // OneDrive: no marker a name cannot have
      {".iv_list (1)", nullptr, ""}, // a copy counter alone
      {"(Laptop's conflicted copy 2026-12-14)", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = parseConflictCopyName(c.name);
    if (c.original == nullptr) {
      EXPECT_FALSE(copy.has_value());
      continue;
    }
    // An ASSERT ends the test before copy-> could read an empty optional.
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->original, c.original);
    EXPECT_EQ(conflictLabel(*copy), c.label);
  }
}

// The label goes before the last extension only, so ".tar" stays in the stem of "archive.tar.gz".
// A name with a leading dot only, or with no dot, takes the label at its end.
TEST(ConflictCopyName, LabelGoesBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (L).pdf"}, {"archive.tar.gz", "archive.tar (L).gz"},       {"README", "README (L)"},
      {".profile", ".profile (L)"},     {"(unknown name #7)", "(unknown name #7) (L)"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(withLabel(name, "L"), shown);
  }
}

TEST(ShownName, DerivedFormsAreRecognised) {
  EXPECT_EQ(unknownName(25), "(unknown name #25)");
  EXPECT_EQ(withLabel("same.txt", sameNameLabel(2000000007)), "same (conflict #2000000007).txt");
  EXPECT_EQ(withLabel("x", numberConflictLabel(5)), "x (number conflict #5)");
  for (const char* shown : {"(unknown name #25)", "report (conflict 2026-12-14 Laptop).pdf", "same (conflict #9).txt",
                            "x (number conflict #5)"}) {
    EXPECT_TRUE(mayBeShownName(shown)) << shown;
  }
  // Plain names that only share words with the derived forms, without their parenthesised shape,
  // must not be taken for shown names.
  for (const char* plain : {"report.pdf", "conflict.txt", "unknown name", "(conflict 2026)"}) {
    EXPECT_FALSE(mayBeShownName(plain)) << plain;
  }
}

} // namespace
} // namespace norvex::daemon
