#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# (default 60) over a copy of its seed corpus. A crash fails the script and
# leaves the input in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
[[ $jobs -gt 8 ]] && jobs=8

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

mkdir -p build/fuzz/crashes
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  rm -rf "$corpus"; mkdir -p "$corpus"
  cp fuzz/corpus/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name for ${seconds}s"
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/"$name"- "$corpus" 2>&1 | tail -n 12
done
