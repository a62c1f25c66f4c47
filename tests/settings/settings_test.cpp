/*
 * Drives readSettings through the process environment. setEnvironment first clears every variable
 * in allVariables and then sets one map, so each case starts from a known state. valid() builds an
 * environment that passes, and each case changes or drops a variable from it. The tests cover the
 * order in which checks fail (the first one wins), how the quota is parsed, the filling of every
 * field, the wiping of key buffers (observed through the secret allocator's release hook), and the
 * removal of the key variable once it has been read.
 */
#include "settings/settings.h"

#include "crypto/hex_to_bytes.h"
#include "platform/secrets/secret_memory.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

namespace norvex::daemon {
namespace {

// Every variable readSettings reads must be listed here; otherwise a value left by one test leaks
// into later ones, because the environment is shared by the whole process.
const char* const allVariables[] = {storageVariable,     mountVariable,       methodVariable,   keyVariable,
                                    volumeIconVariable,  brandVariable,       nameIntVariable,  quotaVariable,
                                    fuseOptionsVariable, nameNumbersVariable, keepMountVariable};

using Environment = std::map<std::string, std::string>;

// The function unsets before setting, and setenv's last argument 1 overwrites, so the result holds
// exactly the map's variables and no others.
void setEnvironment(const Environment& environment) {
  for (const char* name : allVariables) {
    ::unsetenv(name);
  }
  for (const auto& [name, value] : environment) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

// A start that passes every check.
Environment valid(Environment changes = {}) {
  // The baseline uses AES_CTR_256 with 64 hex digits, which is 32 key bytes, and a quota of 1000.
  Environment environment{{storageVariable, "/srv/storage"},
                          {mountVariable, "/mnt/drive"},
                          {methodVariable, "AES_CTR_256"},
                          {keyVariable, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
                          {quotaVariable, "1000"}};
  // Changes overwrite or add. valid({{x, ""}}) therefore leaves x set but empty, which differs
  // from without(valid(), x), where x is unset.
  for (const auto& [name, value] : changes) {
    environment[name] = value;
  }
  return environment;
}

// The environment is taken by value, so calls nest: without(without(valid(), a), b) drops both a
// and b.
Environment without(Environment environment, const std::string& name) {
  environment.erase(name);
  return environment;
}

// Names which exception type a failure case expects, so a message with the right text but the
// wrong type still fails.
enum class Kind { runtimeError, invalidArgument, outOfRange };

const std::string storageMessage =
    "Driver storage location not specified, use ARVENTA_STORAGE environment variable to set.";
const std::string mountMessage = "Mount point not specified, use ARVENTA_MOUNT environment variable to set.";
const std::string keyMessage = "Encryption key not specified, use ARVENTA_KEY environment variable to set.";
// The rejected text is quoted verbatim, trailing blank and raw UTF-8 bytes included.
std::string modeMessage(const std::string& text) {
  return "Encryption mode '" + text +
         "', use ARVENTA_METHOD environment variable to set. Possible values are AES_CTR_128, AES_CTR_256";
}

struct FailureCase {
  const char* name;
  Environment environment;
  Kind kind;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The checks run in this order: storage, mount, method, key, quota. An empty value counts as
// unset. Method names must match exactly. An unset quota reaches the decimal parser and gives
// invalid_argument. suid and dev are refused even with blanks around them.
const FailureCase failureCases[] = {
    {"empty_environment", {}, Kind::runtimeError, storageMessage},
    {"storage_and_mount_unset_reports_storage", without(without(valid(), storageVariable), mountVariable),
     Kind::runtimeError, storageMessage},
    {"storage_empty", valid({{storageVariable, ""}}), Kind::runtimeError, storageMessage},
    {"storage_before_every_later_failure",
     {{methodVariable, "bad"}, {quotaVariable, "x"}},
     Kind::runtimeError,
     storageMessage},
    {"mount_unset", without(valid(), mountVariable), Kind::runtimeError, mountMessage},
    {"mount_empty", valid({{mountVariable, ""}}), Kind::runtimeError, mountMessage},
    {"mount_before_method", without(valid({{methodVariable, "bad"}}), mountVariable), Kind::runtimeError, mountMessage},
    {"method_lower_case", valid({{methodVariable, "aes_ctr_128"}}), Kind::runtimeError, modeMessage("aes_ctr_128")},
    {"method_trailing_blank", valid({{methodVariable, "AES_CTR_128 "}}), Kind::runtimeError,
     modeMessage("AES_CTR_128 ")},
    {"method_gcm_never_from_settings", valid({{methodVariable, "AES_GCM_256"}}), Kind::runtimeError,
     modeMessage("AES_GCM_256")},
    {"method_non_ascii_quoted_as_utf8", valid({{methodVariable, "AES_\xC3\xA9"}}), Kind::runtimeError,
     modeMessage("AES_\xC3\xA9")},
    {"method_before_key", without(valid({{methodVariable, "x"}}), keyVariable), Kind::runtimeError, modeMessage("x")},
    {"key_unset_with_128", without(valid({{methodVariable, "AES_CTR_128"}}), keyVariable), Kind::runtimeError,
     keyMessage},
    {"key_empty_with_256", valid({{keyVariable, ""}}), Kind::runtimeError, keyMessage},
    {"key_before_quota", without(valid({{quotaVariable, "x"}}), keyVariable), Kind::runtimeError, keyMessage},
    {"quota_unset", without(valid(), quotaVariable), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_empty", valid({{quotaVariable, ""}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_blanks_only", valid({{quotaVariable, "   "}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_word", valid({{quotaVariable, "unlimited"}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_sign_only", valid({{quotaVariable, "-"}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_blank_after_sign", valid({{quotaVariable, "- 5"}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_two_signs", valid({{quotaVariable, "+-5"}}), Kind::invalidArgument, "invalid stoll argument"},
    {"quota_hexadecimal_prefix_is_zero", valid({{quotaVariable, "x10"}}), Kind::invalidArgument,
     "invalid stoll argument"},
    {"quota_above_range", valid({{quotaVariable, "9223372036854775808"}}), Kind::outOfRange,
     "stoll argument out of range"},
    {"quota_below_range", valid({{quotaVariable, "-9223372036854775809"}}), Kind::outOfRange,
     "stoll argument out of range"},
    {"quota_far_above_range_with_tail", valid({{quotaVariable, " 123456789012345678901234567890 bytes"}}),
     Kind::outOfRange, "stoll argument out of range"},
    {"name_numbers_unknown", valid({{nameNumbersVariable, "Random"}}), Kind::runtimeError,
     "Name numbering 'Random', use ARVENTA_NAME_NUMBERS environment variable to set. Possible values are "
     "sequential, random"},
    {"fuse_options_suid", valid({{fuseOptionsVariable, "allow_other,suid"}}), Kind::runtimeError,
     "The mount option suid is refused: it would give whoever can write the storage folder a say over this system"},
    {"fuse_options_dev", valid({{fuseOptionsVariable, " dev "}}), Kind::runtimeError,
     "The mount option dev is refused: it would give whoever can write the storage folder a say over this system"},
};

class ReadSettingsFailure : public testing::TestWithParam<FailureCase> {};

// invalid_argument and out_of_range derive from logic_error, not runtime_error, so each handler
// sees only its own kind. Any other exception escapes and fails the test.
TEST_P(ReadSettingsFailure, FirstFailureWins) {
  setEnvironment(GetParam().environment);
  try {
    readSettings();
    // FAIL returns from the test at once, so a success never reaches the comparisons below.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(GetParam().kind, Kind::invalidArgument);
    EXPECT_EQ(e.what(), GetParam().message);
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(GetParam().kind, Kind::outOfRange);
    EXPECT_EQ(e.what(), GetParam().message);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(GetParam().kind, Kind::runtimeError);
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, ReadSettingsFailure, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuotaCase {
  const char* name;
  std::string text;
  std::int64_t expected;
};

void PrintTo(const QuotaCase& c, std::ostream* out) { *out << c.name; }

// A sign is allowed and a negative quota is kept. Parsing stops at the first non-digit, so "12.9"
// gives 12 and "42 GiB" gives 42.
const QuotaCase quotaCases[] = {
    {"plain", "1000", 1000},
    {"blanks_digits_and_word", "  1000abc", 1000},
    {"trailing_text_ignored", "42 GiB", 42},
    {"leading_white_space", "\t\n\v\f\r 7", 7},
    {"negative", "-1", -1},
    {"plus_sign", "+42", 42},
    {"zero", "0", 0},
    {"leading_zeros", "000123", 123},
    {"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"decimal_point_ends_number", "12.9", 12},
};

class ReadSettingsQuota : public testing::TestWithParam<QuotaCase> {};

TEST_P(ReadSettingsQuota, ParsedAsSigned64BitDecimal) {
  setEnvironment(valid({{quotaVariable, GetParam().text}}));
  // The result is used through ->, and only its quota field is checked here.
  EXPECT_EQ(readSettings()->quota, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadSettingsQuota, testing::ValuesIn(quotaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Non-ASCII values given as UTF-8 must come back as UTF-16: ö as U+00F6 and € as U+20AC.
TEST(ReadSettings, FillsEveryField) {
  setEnvironment(valid({{storageVariable, "/srv/st\xC3\xB6rage"},
                        {methodVariable, "AES_CTR_128"},
                        {keyVariable, "0123456789abcdef0123456789abcdef"},
                        {volumeIconVariable, "icon.ico"},
                        {brandVariable, "Norvex \xE2\x82\xAC"},
                        {nameIntVariable, "norvex-42"},
                        {quotaVariable, "1073741824"},
                        {fuseOptionsVariable, "allow_other, max_read=65536"},
                        {keepMountVariable, "1"}}));
  const auto settings = readSettings();
  // This is asserted first so the dereferences below cannot run on a null result.
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->method, EncryptionMethod::AES_CTR_128);
  EXPECT_EQ(settings->mount, u"/mnt/drive");
  EXPECT_EQ(settings->storage, u"/srv/st\u00F6rage");
  EXPECT_EQ(settings->key, u"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(settings->volumeIcon, u"icon.ico");
  EXPECT_EQ(settings->brand, u"Norvex \u20AC");
  EXPECT_EQ(settings->nameInt, u"norvex-42");
  EXPECT_EQ(settings->quota, 1073741824);
  EXPECT_EQ(settings->fuseOptions, u"allow_other, max_read=65536"); // as written: the Dokan layer splits it
  EXPECT_TRUE(settings->keepMount);
}

// What the secret allocator gave back: each buffer's address, and whether it was wiped first.
std::vector<std::pair<const void*, bool>> releasedSecrets;

// Records each released buffer's address and whether every byte was already zero when it was
// handed back.
void recordRelease(const unsigned char* memory, std::size_t bytes) {
  releasedSecrets.emplace_back(memory, std::all_of(memory, memory + bytes, [](unsigned char b) { return b == 0; }));
}

// The key text, its UTF-8 form and the key bytes all live in secret buffers: none outlives its use.
TEST(ReadSettings, KeyTextAndKeyBytesAreWipedWhenFreed) {
  setEnvironment(valid({{keyVariable, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}}));
  // The vector is cleared so releases recorded by earlier tests cannot satisfy this one.
  releasedSecrets.clear();
  // The observer is installed before readSettings so the release of the key text buffer is seen
  // too.
  secret_memory::setReleaseObserver(recordRelease);
  std::vector<const void*> buffers;
  {
    const auto settings = readSettings();
    buffers.push_back(settings->key.data());
    const SecretString text = toStoredUtf8Secret(settings->key);
    buffers.push_back(text.data());
    const SecretBytes key = hexToBytes(text, true);
    buffers.push_back(key.data());
    // 64 hex digits give 32 bytes.
    ASSERT_EQ(key.size(), 32u);
  }
  // The observer is removed so later tests do not append to releasedSecrets.
  secret_memory::setReleaseObserver(nullptr);
  for (const void* buffer : buffers) {
    // Each buffer must appear as an (address, true) pair, meaning it was released and was all
    // zeros when released.
    EXPECT_NE(std::find(releasedSecrets.begin(), releasedSecrets.end(), std::make_pair(buffer, true)),
              releasedSecrets.end())
        << buffer << " was not given back wiped";
  }
}

// Only these two exact names are accepted; the failure cases show that lower case, a trailing
// blank and AES_GCM_256 are refused.
TEST(ReadSettings, MethodNames) {
  const std::pair<const char*, EncryptionMethod> methods[] = {{"AES_CTR_128", EncryptionMethod::AES_CTR_128},
                                                              {"AES_CTR_256", EncryptionMethod::AES_CTR_256}};
  for (const auto& [text, method] : methods) {
    setEnvironment(valid({{methodVariable, text}}));
    EXPECT_EQ(readSettings()->method, method) << text;
  }
}

TEST(ReadSettings, NameNumbering) {
  // An empty value counts as sequential, and so does an unset variable, as checked after the loop.
  const std::pair<const char*, bool> values[] = {{"", false}, {"sequential", false}, {"random", true}};
  for (const auto& [text, random] : values) {
    setEnvironment(valid({{nameNumbersVariable, text}}));
    EXPECT_EQ(readSettings()->randomNameNumbers, random) << text;
  }
  setEnvironment(valid());
  EXPECT_FALSE(readSettings()->randomNameNumbers);
}

TEST(ReadSettings, NoMethodNeedsNoKey) {
  // With the method unset, an unset key is not an error; the method is None and the key is empty.
  setEnvironment(without(without(valid(), methodVariable), keyVariable));
  const auto settings = readSettings();
  EXPECT_EQ(settings->method, EncryptionMethod::None);
  EXPECT_EQ(settings->key, u"");
  // An empty method value is treated like an unset one.
  setEnvironment(without(valid({{methodVariable, ""}}), keyVariable));
  EXPECT_EQ(readSettings()->method, EncryptionMethod::None);
}

// Every optional field is empty when unset, and keepMount defaults to false.
TEST(ReadSettings, OptionalFieldsMayBeUnset) {
  setEnvironment(valid());
  const auto settings = readSettings();
  EXPECT_EQ(settings->volumeIcon, u"");
  EXPECT_EQ(settings->brand, u"");
  EXPECT_EQ(settings->nameInt, u"");
  EXPECT_EQ(settings->fuseOptions, u"");
  EXPECT_FALSE(settings->keepMount);
}

// A default-constructed Settings has no method, empty strings and a quota of 0.
TEST(ReadSettings, FreshRecordIsEmpty) {
  const Settings settings;
  EXPECT_EQ(settings.method, EncryptionMethod::None);
  EXPECT_TRUE(settings.mount.empty() && settings.storage.empty() && settings.key.empty() &&
              settings.volumeIcon.empty() && settings.brand.empty() && settings.nameInt.empty());
  EXPECT_EQ(settings.quota, 0);
}

// Once read, the key leaves the environment (no child process inherits it); a failure before the
// key is read leaves it where it is.
struct KeyCase {
  // succeeds says whether readSettings returns; keyRemains says whether the key variable is still
  // set afterwards.
  const char* name;
  Environment environment;
  bool succeeds;
  bool keyRemains;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// The key is taken out of the environment as soon as it is read. It is gone even when the quota
// fails later, or when the key is empty and is then refused. It stays only when storage or method
// fails before the key is reached.
const KeyCase keyCases[] = {
    {"success", valid(), true, false},
    {"key_read_then_quota_fails", valid({{quotaVariable, "none"}}), false, false},
    {"key_empty_with_method", valid({{keyVariable, ""}}), false, false},
    {"key_without_method", without(valid(), methodVariable), true, false},
    {"storage_fails_before_the_key", without(valid(), storageVariable), false, true},
    {"method_fails_before_the_key", valid({{methodVariable, "x"}}), false, true},
};

class ReadSettingsKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ReadSettingsKey, LeavesTheEnvironmentOnceRead) {
  setEnvironment(GetParam().environment);
  bool succeeded = true;
  try {
    const auto settings = readSettings();
    // The expected value is valid()'s key; in the failing cases this line is never reached.
    EXPECT_EQ(settings->key, u"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  } catch (const std::exception&) {
    succeeded = false;
  }
  EXPECT_EQ(succeeded, GetParam().succeeds);
  // The check is made after readSettings, whatever its outcome, so it tests whether the variable
  // was removed.
  EXPECT_EQ(std::getenv(keyVariable) != nullptr, GetParam().keyRemains);
}

INSTANTIATE_TEST_SUITE_P(Environments, ReadSettingsKey, testing::ValuesIn(keyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace norvex::daemon
