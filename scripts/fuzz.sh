#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# (default 60) over a copy of its seed corpus, all targets at once (their
# time is bounded, not their work, so the stage takes SECONDS whatever the
# processors). A crash fails the script and leaves the input in
# build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
source scripts/lib/jobs.sh
jobs=$(jobs_for 8)

# CTKIT_WERROR=ON in the environment (as scripts/test.sh sets it) makes
# warnings errors.
cmake --preset fuzz -DCTKIT_WERROR="${CTKIT_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz -j "$jobs"

# Absolute paths: a target may work in a folder of its own.
root=$PWD
mkdir -p build/fuzz/crashes build/fuzz/logs
names=()
pids=()
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus="$root/build/fuzz/corpus/$name"
  rm -rf "$corpus"; mkdir -p "$corpus"
  short=${name#fuzz_}
  cp fuzz/corpus/"$short"/* "$corpus"/ 2>/dev/null || true
  # Seeds that live outside the repository (a list of globs).
  if [[ -f fuzz/corpus/$short.seeds ]]; then
    while read -r pattern; do
      [[ -z "$pattern" || "$pattern" == \#* ]] && continue
      for f in $pattern; do [[ -f "$f" ]] && cp "$f" "$corpus"/; done
    done <fuzz/corpus/"$short".seeds
  fi
  # Small inputs may grow to 64 KiB; larger seeds set their own limit.
  limit=()
  [[ $(du -b --max-depth=0 "$corpus" | cut -f1) -lt 1000000 ]] && limit=(-max_len=65536)
  echo "-- $name for ${seconds}s"
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 "${limit[@]}" \
    -print_final_stats=1 -artifact_prefix="$root"/build/fuzz/crashes/"$name"- "$corpus" \
    >"build/fuzz/logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  echo "-- ${names[$i]}: exit status $status"
  tail -n 12 "build/fuzz/logs/${names[$i]}.log"
  [[ $status -eq 0 ]] || failed=1
done
exit "$failed"
