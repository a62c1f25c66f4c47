// HOME for a norvex started without one (mount(8) run at boot, a system service): the drive's
// log and state folders are found through it.
#pragma once

namespace norvex::tool {

// Sets HOME to the running user's home folder from the password database when it is unset or
// empty. Leaves it unset when the user has no entry. Main thread, start-up only.
void ensureHomeVariable();

} // namespace norvex::tool
