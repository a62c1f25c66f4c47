// The name numbers that items in a storage folder carry, found by walking the folder's tree
// through the Win32 layer. Used after the `.iv_list` was lost or damaged, so that numbers whose
// records went with it are never handed to new names. Bounded: at most `maxItems` entries are
// read and folders deeper than `maxDepth` are not entered (a tree reaching either bound yields
// what was found, with `complete` false). Not thread-safe with itself on one folder; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace norvex::daemon {

struct StoredNumbers {
  std::unordered_set<std::uint32_t> numbers; // names that are exactly a decimal number
  std::size_t items = 0;                     // entries read
  bool complete = true;
};

StoredNumbers walkStoredNumbers(const std::u16string& root, std::size_t maxItems = 1'000'000,
                                std::size_t maxDepth = 128);

// The number a stored name is the exact decimal text of ("12", not "012", "+12" or "12a"). Pure.
bool exactStoredNumber(std::u16string_view name, std::uint32_t& number);

} // namespace norvex::daemon
