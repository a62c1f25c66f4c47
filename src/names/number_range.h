// Where new name numbers come from when two devices may add names to one synced storage folder:
// drawn at random from a range well inside the 32-bit numbers, so that two devices rarely give
// different names one number, while an implementation that numbers "highest + 1" still has room
// above the range and decimal names stay at most 10 digits. Pure arithmetic; no state.
#pragma once

#include <cstdint>

namespace norvex::daemon::nameNumbers {

// Numbers at or above randomLow never come from "highest + 1" over a list of small numbers, and
// the 294,967,296 numbers above randomHigh stay free for it.
inline constexpr std::uint32_t randomLow = 1'000'000'000;
inline constexpr std::uint32_t randomHigh = 3'999'999'999;

constexpr std::uint64_t randomRangeSize() { return std::uint64_t{randomHigh} - randomLow + 1; }
// How many names "highest + 1" can still number after the highest number of the range.
constexpr std::uint64_t headroomAboveRange() { return std::uint64_t{UINT32_MAX} - randomHigh; }

// A number of the range from 64 random bits (the bias of the remainder is below 2^-32).
std::uint32_t randomNumberFrom(std::uint64_t randomBits);

// The chance that two devices, each adding `namesEach` new names with numbers drawn from a range
// of `rangeSize`, give at least one number to two different names: 1 - (1 - 1/R)^(n*n).
double collisionChance(std::uint64_t namesEach, std::uint64_t rangeSize = randomRangeSize());

} // namespace norvex::daemon::nameNumbers
