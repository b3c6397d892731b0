#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end suites in a
# release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a short bounded time over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
[[ $jobs -gt 8 ]] && jobs=8

scripts/install-deps.sh --test

# Warnings are errors here (and in the fuzz build that fuzz.sh configures).
export CTKIT_WERROR=ON

echo "== release build and tests"
cmake --preset release -DCTKIT_BUILD_TESTS=ON -DCTKIT_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build and tests"
cmake --preset asan -DCTKIT_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

echo "== fuzzing"
scripts/fuzz.sh "${CTKIT_FUZZ_SECONDS:-60}"
echo "== 32-bit Windows build, tested under wine"
scripts/build-windows.sh
scripts/test-windows.sh build/release/tools/ctconv/ctconv

echo "== all tests passed"
