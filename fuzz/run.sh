#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build tree (NORVEX_FUZZ=ON) over their seed corpus, one after the
# other, and stops at the first finding (libFuzzer's crash-* file lands in the current folder).
# New inputs go to a scratch corpus in the build tree, never to fuzz/corpus/.
#   fuzz/run.sh BUILD_DIR [libFuzzer options...] [-- TARGET...]
# Example: fuzz/run.sh build-fuzz -runs=20000 -max_total_time=20
#          fuzz/run.sh build-fuzz -runs=10000000 -- fuzz_utf
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_control_lines fuzz_iv_list_load fuzz_name_decode fuzz_stored_number fuzz_utf fuzz_security_descriptor fuzz_kernel_name fuzz_posix_descriptor)
fi
for target in "${targets[@]}"; do
  scratch="$build/fuzz-corpus/$target"
  mkdir -p "$scratch"
  start=$(date +%s)
  echo "== $target ${options[*]}"
  log="$build/fuzz-corpus/$target.log"
  status=0
  "$build/bin/$target" "${options[@]}" "$scratch" "$here/corpus/$target" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
  else
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done)' "$log"
  fi
  echo "$target: exit $status after $(($(date +%s) - start)) s"
  [ "$status" -eq 0 ] || exit "$status"
done
