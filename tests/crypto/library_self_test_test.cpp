#include "crypto/library_self_test.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

// The check must pass on the library the daemon is built and tested against; if a release moves
// the counter stream or breaks a primitive, this fails in CI before a daemon refuses to start.
TEST(CipherLibrarySelfTest, PassesOnTheInstalledLibrary) { EXPECT_NO_THROW(verifyCipherLibrary()); }

} // namespace
} // namespace norvex::daemon
