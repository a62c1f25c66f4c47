// Keeping a security descriptor with an item, for the creating calls of the layer.
#pragma once

#include "platform/win32/types.h"

#include <string>

namespace norvex::daemon {

// Stores the self-relative descriptor of `attributes` (if any) on a newly created item. A
// malformed descriptor or a file system without user extended attributes leaves the item
// without one (the creation itself stands, as the item exists by now).
void storeDescriptorOfNewItem(const std::string& path, const SECURITY_ATTRIBUTES* attributes);

} // namespace norvex::daemon
