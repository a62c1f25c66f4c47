/*
 * Builds the labels a listing gives stored items that have no plain name of their own, plus a
 * cheap text test for names that might carry one.
 */
#include "names/shown_name.h"

namespace norvex::daemon {

std::string unknownName(std::uint32_t number) { return "(unknown name #" + std::to_string(number) + ")"; }

std::string sameNameLabel(std::uint32_t number) { return "conflict #" + std::to_string(number); }

std::string numberConflictLabel(std::uint32_t number) { return "number conflict #" + std::to_string(number); }

bool mayBeShownName(std::string_view name) {
  // A plain substring match, so an ordinary name containing these marker texts also passes; the
  // folder search that follows settles it.
  return name.find(" (conflict ") != std::string_view::npos ||
         name.find(" (number conflict #") != std::string_view::npos || name.starts_with("(unknown name #");
}

} // namespace norvex::daemon
