// The names under which the drive shows stored items that have no plain name of their own: a
// sync service's conflict copy, the second item of a name that two devices numbered apart, an
// item whose number two devices gave different names, and a number with no name. Each carries a
// label in brackets before the extension, so a program still sees the file's type. Pure.
#pragma once

#include "names/conflict_copy_name.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvex::daemon {

// "(unknown name #25)": an item whose number no record names.
std::string unknownName(std::uint32_t number);
// "conflict #2000000007": the item of a name that has an item under another number beside it.
std::string sameNameLabel(std::uint32_t number);
// "number conflict #25": each name of a number that two records name differently.
std::string numberConflictLabel(std::uint32_t number);

// Whether `name` can be one of the forms above (a cheap test before a folder is searched for it).
bool mayBeShownName(std::string_view name);

} // namespace norvex::daemon
