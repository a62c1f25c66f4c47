#!/usr/bin/env bash
# Installs what is missing, builds, checks formatting and the include order and runs every test: the plain build
# (all tests, mounted ones included), the unit tests again under ASan+UBSan, the threaded tests
# under TSan, a Release build (build only) and each fuzz target for a short while. Every build
# here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

jobs=$(nproc)

# What this run builds and tests against: a new machine installs newer releases than an old one.
echo "== versions"
dpkg-query -W -f='${Package} ${Version}\n' libssl3 libssl-dev libfuse3-3 libfuse3-dev libspdlog-dev libfmt-dev \
  libgtest-dev g++ cmake clang 2>/dev/null || true
g++ --version | head -n 1
clang++ --version | head -n 1

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

echo "== module order (docs/architecture.md) and platform headers"
scripts/check-includes.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVEX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" -LE '^mounted$'
ctest --test-dir build --output-on-failure -L '^mounted$'

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=address -DNORVEX_BENCH=OFF -DNORVEX_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L '^(unit|threaded)$'

echo "== threaded tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=thread -DNORVEX_BENCH=OFF -DNORVEX_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^threaded$'

echo "== Release build (what packagers build; its optimiser warns differently)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEX_BENCH=OFF -DNORVEX_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"

echo "== fuzz targets, briefly, under ASan+UBSan (clang, libFuzzer)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNORVEX_FUZZ=ON -DNORVEX_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure -L '^fuzz$'
fuzz/run.sh build-fuzz -runs=20000 -max_total_time=20
