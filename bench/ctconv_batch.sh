#!/usr/bin/env bash
# A batch of 64 Scitex CT files of 4000 × 3000 (32 RGB, 32 CMYK) to PNG:
# `ctconv convert -j N -o DIR` against one ctconv process per file, one
# after the other; wall times, the speed-up, and the peak resident memory
# of the whole batch (all its processes together, sampled every 50 ms) and
# of its largest single process. Run from the project root after building:
#   bench/ctconv_batch.sh [BUILD_DIR] [JOBS]
set -euo pipefail
build=${1:-build/release}
jobs=${2:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctconv=$build/tools/ctconv/ctconv
peak=${PEAK_RSS:-$build/bench/peak_rss}  # built by the bench preset

make_ct() {  # separations width height file
  {
    head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
    printf '\001'; printf "\\$(printf %03o "$1")"
    printf '\000\017+1.00000000000+1.00000000000+%011d+%011d' "$3" "$2"
    head -c 968 /dev/zero
    head -c $(($1 * $2 * $3)) /dev/urandom
  } >"$4"
}

mkdir "$work/in" "$work/serial" "$work/batch"
make_ct 3 4000 3000 "$work/rgb.ct"
make_ct 4 4000 3000 "$work/cmyk.ct"
for i in $(seq -w 1 32); do
  cp "$work/rgb.ct" "$work/in/rgb$i.ct"
  cp "$work/cmyk.ct" "$work/in/cmyk$i.ct"
done

start=$(date +%s.%N)
for f in "$work"/in/*.ct; do
  "$ctconv" convert -q "$f" "$work/serial/$(basename "$f" .ct).png"
done
serial=$(echo "$(date +%s.%N) - $start" | bc)
printf 'one process per file: %.1f s\n' "$serial"

# The batch's resident memory: the parent and every child, summed.
sample() {  # pid
  local max=0 sum pid rss
  while kill -0 "$1" 2>/dev/null; do
    sum=0
    for pid in "$1" $(pgrep -P "$1" || true); do
      rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      sum=$((sum + ${rss:-0}))
    done
    ((sum > max)) && max=$sum
    sleep 0.05
  done
  echo "$max"
}
start=$(date +%s.%N)
"$peak" "$ctconv" convert -q -j "$jobs" -f png -o "$work/batch" "$work"/in/*.ct 2>"$work/largest" &
runner=$!
sleep 0.2
total=$(sample "$(pgrep -P $runner -x ctconv | head -1)")
wait $runner
batch=$(echo "$(date +%s.%N) - $start" | bc)

for f in "$work"/serial/*.png; do cmp -s "$f" "$work/batch/$(basename "$f")" || echo "differs: $f"; done
printf 'batch, -j %s: %.1f s (speed-up %.2f)\n' "$jobs" "$batch" "$(echo "$serial / $batch" | bc -l)"
printf 'batch peak RSS, all processes: %s KiB; largest process: %s KiB\n' "$total" \
  "$(sed 's/peak_rss_kib //' "$work/largest")"
