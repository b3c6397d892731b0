#!/usr/bin/env bash
# The 32-bit Windows build under wine beside the Linux build, in the same
# run: ctconv convert of a 4000 × 3000 RGB Scitex CT file (fltLoad of its
# rows) and of a 4000 × 3000 CMYK file (fltLoad with the CMYK → BGR
# conversion through the built-in profiles), both to PPM, and
# `ctconv.exe --version` under wine, which is wine starting and ending a
# process. Rounds interleave the commands (each output removed as soon as its
# command ended); each figure is the median of the rounds' wall times. The
# ratio is Windows ÷ Linux, once whole and once with wine's start-up (the
# --version median) taken off the Windows time. The outputs are compared
# byte for byte. Run from the project root after scripts/build-windows.sh
# and the release build:
#   bench/windows_vs_linux.sh [LINUX_CTCONV] [ROUNDS] [WINDOWS_BIN_DIR]
set -euo pipefail
linux=${1:-build/release/tools/ctconv/ctconv}
rounds=${2:-7}
windows=${3:-build/windows/bin}/ctconv.exe
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
wineserver -p 2>/dev/null || true

header() {  # separations
  head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
  printf '\001'; printf "\\00$1"; printf '\000\017+1.00000000000+1.00000000000+%011d+%011d' 3000 4000
  head -c 968 /dev/zero
}
{ header 3; head -c $((4000 * 3000 * 3)) /dev/urandom; } >"$work/rgb.ct"
{ header 4; head -c $((4000 * 3000 * 4)) /dev/urandom; } >"$work/cmyk.ct"
wine "$windows" --version >/dev/null  # the wine server and prefix are warm

timed() {  # label output command... ; appends the wall time to $work/label
  local label=$1 output=$2 start end
  shift 2
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  [[ $round -lt $((rounds - 1)) ]] && rm -f "$output"
  echo "$end - $start" | bc -l >>"$work/$label"
}
median() { sort -n "$work/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((round = 0; round < rounds; round++)); do
  timed start "" wine "$windows" --version
  for kind in rgb cmyk; do
    timed "$kind-linux" "$work/$kind-linux.ppm" "$linux" -q convert "$work/$kind.ct" "$work/$kind-linux.ppm"
    timed "$kind-windows" "$work/$kind-windows.ppm" wine "$windows" -q convert "$work/$kind.ct" "$work/$kind-windows.ppm"
  done
done
start=$(median start)
printf 'median of %d rounds; wine start-up (ctconv.exe --version) %.3fs\n' "$rounds" "$start"
for kind in rgb cmyk; do
  cmp -s "$work/$kind-linux.ppm" "$work/$kind-windows.ppm" || echo "$kind: outputs differ" >&2
  l=$(median "$kind-linux") w=$(median "$kind-windows")
  printf '%-5s linux %6.3fs  windows (wine) %6.3fs  ratio %.2f  without wine start-up %.2f\n' \
    "$kind" "$l" "$w" "$(echo "$w / $l" | bc -l)" "$(echo "($w - $start) / $l" | bc -l)"
done
