/*
 * Fills in HOME from the password entry of the real user id when the environment lacks it or holds
 * an empty value, overwriting the empty one.
 */
#include "host/home_variable.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace norvex::tool {

void ensureHomeVariable() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    ::setenv("HOME", entry->pw_dir, 1);
  }
}

} // namespace norvex::tool
