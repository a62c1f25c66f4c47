#!/usr/bin/env bash
# Runs scripts/check-includes.sh over a small tree per case and compares its verdict.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-includes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case name | expected exit | file to add | its content
cases=(
  "downward include|0|src/upper/a.cpp|#include \"lower/b.h\""
  "include within the module|0|src/lower/c.cpp|#include \"lower/b.h\""
  "upward include|1|src/lower/c.cpp|#include \"upper/a.h\""
  "relative include reaching up|1|src/lower/c.cpp|#include \"../upper/a.h\""
  "folder missing from the map|1|src/elsewhere/d.cpp|#include \"lower/b.h\""
  "FUSE header above the Dokan layer|1|src/upper/a.cpp|#include <fuse3/fuse.h>"
  "FUSE header in the Dokan layer|0|src/platform/dokan/e.cpp|#include <fuse3/fuse.h>"
  "POSIX header above the platform|1|src/upper/a.cpp|#include <sys/stat.h>"
  "POSIX header in the platform|0|src/platform/f.cpp|#include <unistd.h>"
  "standard header anywhere|0|tools/app/g.cpp|#include <string>"
  "POSIX header in the application's host folder|0|tools/norvex/host/h.cpp|#include <unistd.h>"
  "POSIX header in the application itself|1|tools/norvex/i.cpp|#include <unistd.h>"
  "host folder reaching up by a bare name|1|tools/norvex/host/h.cpp|#include \"session.h\""
  "application including its host folder|0|tools/norvex/i.cpp|#include \"host/j.h\""
  "file at the top of a folder split into rooms|1|src/rooms/k.cpp|#include <string>"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name expected path content <<<"$entry"
  rm -rf "$work/tree" && mkdir -p "$work/tree/docs" "$work/tree/src/upper" "$work/tree/src/lower" "$work/tree/tools/app" \
    "$work/tree/tools/norvex/host" "$work/tree/src/rooms/room"
  printf '# Architecture\n\n## Modules\n\n```\n%s\n```\n' "tools/app    top
tools/norvex  application
tools/norvex/host  its system calls
src/upper    middle
src/lower    below
src/rooms/room  one room of a folder without a module of its own
src/platform/dokan  d
src/platform  bottom" >"$work/tree/docs/architecture.md"
  touch "$work/tree/src/upper/a.h" "$work/tree/src/lower/b.h" "$work/tree/tools/norvex/session.h" \
    "$work/tree/tools/norvex/host/j.h"
  mkdir -p "$(dirname "$work/tree/$path")"
  printf '%s\n' "$content" >"$work/tree/$path"
  status=0
  "$check" "$work/tree" >"$work/out" 2>&1 || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL $name: exit $status, expected $expected"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
