// The "expect this exception with this message" check in one place: call `action`, and compare
// the returned text with the expected message.
#pragma once

#include <string>

namespace norvex::daemon::test {

// The message of the exception of type E that `action` throws, or "(no exception)" when it
// returns normally. An exception of any other type passes through, so the test fails on it.
template <class E, class Action> std::string thrownMessage(Action&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return "(no exception)";
}

} // namespace norvex::daemon::test
