// How long the kernel may trust what it learnt of names and attributes (initRequest in
// request_table.cpp says why that may be long). What the layer itself remembers of items lives
// no longer than that.
#pragma once

#include <chrono>

namespace norvex::daemon {

inline constexpr std::chrono::seconds kernelCacheTime{60};

} // namespace norvex::daemon
