#!/usr/bin/env bash
# Keeps the modules pointing one way. Fails (exit 1, one line a fault) when a file under src/ or
# tools/
# - includes a file of a module listed above its own in the map of docs/architecture.md (the first
#   word of each line of the first code block under "## Modules", top module first),
# - lies in a folder the map does not list,
# - includes FUSE headers outside src/platform/dokan, or POSIX headers outside src/platform and
#   tools/norvex/host (the controlling application's own reach into the system).
# Usage: scripts/check-includes.sh [ROOT] (the repository by default).
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

mapfile -t modules < <(awk '/^## Modules/ { inside = 1; next }
  inside && /^```/ { if (block) exit; block = 1; next }
  inside && block && NF { print $1 }' docs/architecture.md)
if [ "${#modules[@]}" -eq 0 ]; then
  echo "check-includes: no module list under \"## Modules\" in docs/architecture.md"
  exit 1
fi

posix='^(unistd|fcntl|pthread|dirent|poll|termios|pwd|grp|dlfcn|spawn|sched|signal|syslog|execinfo|ftw|fnmatch|glob|libgen|semaphore|utime|wordexp|netdb|iconv|langinfo|strings|err|mntent|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_/]+)\.h$'
# Folders whose files may include POSIX headers.
posix_folders="src/platform/ tools/norvex/host/"
files=$(find src tools -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# One pass: the file list first (to resolve includes), then every include line as FILE:LINE:TEXT.
{
  echo "$files"
  echo "--"
  echo "$files" | xargs -r grep -Hn '^[[:space:]]*#[[:space:]]*include' || true
} | awk -v modules="${modules[*]}" -v posix="$posix" -v posix_folders="$posix_folders" '
  function rank(path,    i, best, length_) {
    best = ""; length_ = 0
    for (i = 1; i <= count; i++) {
      if (index(path, module[i] "/") == 1 && length(module[i]) > length_) { best = i; length_ = length(module[i]) }
    }
    return best
  }
  function folder(path) { sub(/\/[^\/]*$/, "", path); return path }
  # PATH without "." and "name/.." steps.
  function normal(path,    parts, n, i, kept, out) {
    n = split(path, parts, "/"); kept = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "." || parts[i] == "") continue
      if (parts[i] == ".." && kept > 0 && stack[kept] != "..") { kept--; continue }
      stack[++kept] = parts[i]
    }
    out = ""
    for (i = 1; i <= kept; i++) out = out (i > 1 ? "/" : "") stack[i]
    return out
  }
  function posix_allowed(path,    i) {
    for (i = 1; i <= posix_count; i++) if (index(path, posix_folder[i]) == 1) return 1
    return 0
  }
  BEGIN { count = split(modules, module, " "); posix_count = split(posix_folders, posix_folder, " ") }
  !listed && $0 == "--" { listed = 1; next }
  !listed { exists[$0] = 1; own = rank($0); if (own == "") { fault($0 ": its folder is not in the module map of docs/architecture.md") } next }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    own = rank(file)
    if (own == "") next
    if (match(text, /"[^"]+"/)) {
      included = substr(text, RSTART + 1, RLENGTH - 2)
      # As the compiler finds it: beside the file, else under one of the folders above it (each
      # module roots its includes at one of them), else under src/.
      target = ""
      for (dir = folder(file); target == ""; dir = folder(dir)) {
        if (normal(dir "/" included) in exists) target = normal(dir "/" included)
        if (index(dir, "/") == 0) break
      }
      if (target == "" && ("src/" included) in exists) target = "src/" included
      if (target == "") next
      theirs = rank(target)
      if (theirs != "" && theirs < own) fault(file ":" line ": includes " included " from " module[theirs] ", above " module[own])
    } else if (match(text, /<[^>]+>/)) {
      included = substr(text, RSTART + 1, RLENGTH - 2)
      if (included ~ /^fuse/ && index(file, "src/platform/dokan/") != 1) fault(file ":" line ": FUSE header <" included "> outside src/platform/dokan")
      else if (included ~ posix && !posix_allowed(file)) fault(file ":" line ": POSIX header <" included "> outside " posix_folders)
    }
  }
  function fault(text) { print text; faults++ }
  END {
    if (faults > 0) { print "check-includes: " faults " fault(s); the module order is in docs/architecture.md"; exit 1 }
  }'
