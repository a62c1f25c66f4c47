// Windows wildcard matching of one name against one pattern, shared by PathMatchSpecW and the
// folder enumeration. Pure functions.
#pragma once

#include <string_view>

namespace norvex::daemon {

// Upper case for the letters of Latin-1, Latin Extended-A, Greek and Cyrillic; other units are
// returned unchanged (enough for names, without a locale).
char16_t foldCase(char16_t unit);

// '*' any run, '?' exactly one unit, case-insensitive; a trailing ".*" also matches a name
// without a dot.
bool wildcardMatch(std::u16string_view name, std::u16string_view pattern);

bool hasWildcards(std::u16string_view pattern);

} // namespace norvex::daemon
