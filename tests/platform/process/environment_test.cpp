/*
 * Checks the environment helpers against the real process environment. readEnvironmentW and
 * readSecretEnvironmentW decode a variable's bytes from UTF-8 into UTF-16 and put U+FFFD in place
 * of bytes that do not decode. unsetEnvironment removes a variable and overwrites its value with
 * zeros in place. processId must match getpid. All tests share the one process environment, so
 * each one unsets or puts back whatever it set.
 */
#include "platform/process/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace norvex::daemon {
namespace {

constexpr const char* variable = "NORVEX_ENVIRONMENT_TEST";
constexpr const char* other = "NORVEX_ENVIRONMENT_TEST_OTHER";

struct EnvironmentCase {
  const char* name;
  std::string value;
  std::u16string expected;
};

// Lets gtest name a failing row by its name instead of printing its bytes.
void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

// Each value is set with setenv and must come back decoded at full length; the last row checks
// that a 20000-byte value is not cut short.
const EnvironmentCase cases[] = {
    {"empty", "", u""},
    {"ascii", "/srv/storage", u"/srv/storage"},
    {"utf8", "/tmp/\xC3\xA9\xE2\x82\xAC", u"/tmp/\u00E9\u20AC"},
    {"four_byte_sequence_is_a_surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"invalid_bytes_become_replacement_characters",
     "a\xFF"
     "b\xC3",
     u"a\uFFFDb\uFFFD"},
    {"encoded_surrogate_is_invalid", "\xED\xA0\xBD", u"\uFFFD\uFFFD\uFFFD"},
    {"long_value_is_whole", std::string(20000, 'x'), std::u16string(20000, u'x')},
};

class ReadEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ReadEnvironment, DecodesTheWholeValue) {
  ASSERT_EQ(::setenv(variable, GetParam().value.c_str(), 1), 0);
  EXPECT_EQ(readEnvironmentW(variable), GetParam().expected);
  const SecretU16String secret = readSecretEnvironmentW(variable); // the key's way: decoded alike
  EXPECT_EQ(std::u16string(secret.begin(), secret.end()), GetParam().expected);
  ::unsetenv(variable);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadEnvironment, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Environment, UnsetVariableIsEmptyAlsoAfterReadingAnother) {
  ::setenv(other, "value", 1);
  ::unsetenv(variable);
  EXPECT_EQ(readEnvironmentW(other), u"value");
  // Reading a set variable first must not make the next read of an unset one give that value; an
  // unset variable reads as an empty string.
  EXPECT_EQ(readEnvironmentW(variable), u"");
  ::unsetenv(other);
}

TEST(Environment, UnsetEnvironmentRemovesTheVariable) {
  ::setenv(variable, "secret", 1);
  unsetEnvironment(variable);
  EXPECT_EQ(std::getenv(variable), nullptr);
  unsetEnvironment(variable); // removing an unset variable is harmless
  EXPECT_EQ(std::getenv(variable), nullptr);
}

TEST(Environment, UnsetEnvironmentWipesTheValueWhereItLay) {
  // An environment of our own, whose strings stand for the block that the process started with
  // (what /proc/PID/environ goes on showing).
  std::string keep = std::string(other) + "=stays";
  std::string entry = std::string(variable) + "=secret";
  // A hand-made environ array whose entries point into strings owned here, so the test can see
  // what unsetEnvironment does to their bytes.
  char* fake[] = {keep.data(), entry.data(), nullptr};
  char** const saved = ::environ;
  ::environ = fake;
  unsetEnvironment(variable);
  const char* const after = std::getenv(variable);
  ::environ = saved;
  EXPECT_EQ(after, nullptr);
  // The value's six bytes are zeroed where they lay, and the name and '=' stay as they were, so
  // the string keeps its length.
  EXPECT_EQ(entry, std::string(variable) + "=" + std::string(6, '\0'));
  EXPECT_EQ(keep, std::string(other) + "=stays");
  EXPECT_EQ(fake[0], keep.data());
  // The entry is taken out of the array: the null terminator moves up into its slot, and the entry
  // before it stays.
  EXPECT_EQ(fake[1], nullptr);
  unsetEnvironment("");                   // names no variable: nothing happens
  unsetEnvironment("NORVEX=ENVIRONMENT"); // likewise
}

TEST(Environment, ProcessIdIsTheOperatingSystems) { EXPECT_EQ(processId(), static_cast<int>(::getpid())); }

} // namespace
} // namespace norvex::daemon
