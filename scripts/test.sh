#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end suites in a
# release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the loads on many threads at once under ThreadSanitizer, each fuzz target
# for a short bounded time over its seed corpus, then the 32-bit Windows
# build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
jobs=$(jobs_for 8)

scripts/install-deps.sh --test

# Warnings are errors here (and in the fuzz build that fuzz.sh configures).
export CTKIT_WERROR=ON

# Each stage says when it starts and how long the one before took.
stage_start=$SECONDS
stage() {
  [[ -n ${stage_name:-} ]] && echo "-- $stage_name took $((SECONDS - stage_start)) s"
  stage_name=$1
  stage_start=$SECONDS
  [[ -n $1 ]] && echo "== $1"
  return 0
}

stage "release build and tests"
(
  # Two of the release tests build the project again from copies of the
  # checkout, as a newcomer would (the README's install block, pip install).
  # With a compiler cache shared with the release build their objects come
  # from it: paths are taken relative to the checkout, and -Werror, which
  # only the release build has, changes no object.
  export CCACHE_DIR=$PWD/build/ccache CCACHE_BASEDIR=$PWD CCACHE_IGNOREOPTIONS=-Werror
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake --preset release -DCTKIT_BUILD_TESTS=ON -DCTKIT_WERROR=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
)

stage "sanitizer build and tests"
cmake --preset asan -DCTKIT_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

stage "thread sanitizer: loads on many threads at once"
# Only what those tests need: the module, the loader, ctconv and the other
# integrations for the install prefix (its install takes every one that is
# configured, and the packages above make them all configured), and the
# contention test program.
cmake --preset tsan -DCTKIT_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs" \
  --target ctkit ctkit_host pixbufloader-scitex-ct file-ct vips-ct ctconv runtime_contention_tests
ctest --preset tsan -j "$jobs" -R "ConcurrentCmykLoads|Contention"

stage "fuzzing"
scripts/fuzz.sh "${CTKIT_FUZZ_SECONDS:-60}"
stage "32-bit Windows build, tested under wine"
scripts/build-windows.sh
scripts/test-windows.sh build/release/tools/ctconv/ctconv

stage ""
echo "== all tests passed in $SECONDS s"
