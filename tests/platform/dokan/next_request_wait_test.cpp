// When a serving thread looks for the next request without sleeping: only inside a burst, only
// within the window after a reply, not after a request that was slow to serve, and never with
// one processor.
#include "platform/dokan/next_request_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace norvex::daemon {
namespace {

using namespace std::chrono_literals;

TEST(NextRequestWait, LooksAgainOnlyInsideABurstAndWithinTheWindow) {
  struct Case {
    const char* what;
    std::optional<std::chrono::nanoseconds> lastRequestCame; // after the reply before it; none: no request yet
    std::chrono::nanoseconds sinceReply;
    bool keepLooking;
  };
  const Case cases[] = {
      {"no request yet", std::nullopt, 0us, false},
      {"request soon after the reply, early look", 40us, 10us, true},
      {"request soon after the reply, look just inside", 40us, 199us, true},
      {"request soon after the reply, window over", 40us, 200us, false},
      {"request at the window's very end still counts", 200us, 10us, true},
      {"request after the window: no burst", 201us, 10us, false},
      {"request after a long sleep: no burst", 5s, 0us, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextRequestWait wait(200us);
    if (c.lastRequestCame) {
      wait.requestArrived(*c.lastRequestCame);
    }
    EXPECT_EQ(wait.keepLooking(c.sinceReply), c.keepLooking);
  }
}

TEST(NextRequestWait, ABurstEndsWithTheFirstSlowRequestAndComesBack) {
  NextRequestWait wait(200us);
  wait.requestArrived(30us);
  EXPECT_TRUE(wait.keepLooking(0us));
  wait.requestArrived(3ms);
  EXPECT_FALSE(wait.keepLooking(0us));
  wait.requestArrived(30us);
  EXPECT_TRUE(wait.keepLooking(0us));
}

TEST(NextRequestWait, ARequestSlowToServeEndsTheBurst) {
  NextRequestWait wait(200us);
  wait.requestArrived(30us);
  wait.requestServed(200us);
  EXPECT_TRUE(wait.keepLooking(0us));
  wait.requestArrived(30us);
  wait.requestServed(201us);
  EXPECT_FALSE(wait.keepLooking(0us));
  wait.requestArrived(30us); // a quick request after it starts a burst again
  wait.requestServed(20us);
  EXPECT_TRUE(wait.keepLooking(0us));
}

TEST(NextRequestWait, OneProcessorNeverLooksAgain) {
  EXPECT_EQ(nextRequestWindow(0), 0ns);
  EXPECT_EQ(nextRequestWindow(1), 0ns);
  EXPECT_GT(nextRequestWindow(2), 0ns);
  NextRequestWait wait(nextRequestWindow(1));
  wait.requestArrived(0us);
  EXPECT_FALSE(wait.keepLooking(0us));
}

} // namespace
} // namespace norvex::daemon
