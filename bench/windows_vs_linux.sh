#!/usr/bin/env bash
# The 32-bit Windows build under wine beside the Linux build, in the same
# run: ctconv convert of a 4000 × 3000 RGB Scitex CT file (fltLoad of its
# rows) and of a 4000 × 3000 CMYK file (fltLoad with the CMYK → BGR
# conversion through the built-in profiles), both to PPM. Whole-process wall
# time, best of three; the ratio is Windows ÷ Linux. Run from the project
# root after scripts/build-windows.sh and the release build:
#   bench/windows_vs_linux.sh
set -euo pipefail
linux=${1:-build/release/tools/ctconv/ctconv}
windows=build/windows/bin/ctconv.exe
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

best() {  # command...
  local best=999999
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "if ($end - $start < $best) $end - $start else $best" | bc -l)
  done
  printf '%.3f' "$best"
}
for kind in rgb cmyk; do
  l=$(best "$linux" -q convert "$work/$kind.ct" "$work/$kind-linux.ppm")
  w=$(best wine "$windows" -q convert "$work/$kind.ct" "$work/$kind-windows.ppm")
  cmp -s "$work/$kind-linux.ppm" "$work/$kind-windows.ppm" || echo "$kind: outputs differ" >&2
  printf '%-5s linux %6ss  windows (wine) %6ss  ratio %.2f\n' "$kind" "$l" "$w" "$(echo "$w / $l" | bc -l)"
done
