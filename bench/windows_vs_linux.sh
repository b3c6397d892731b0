#!/usr/bin/env bash
# The 32-bit Windows build under wine beside the Linux build, in the same
# run: ctconv convert of a 4000 × 3000 RGB Scitex CT file (fltLoad of its
# rows) and of a 4000 × 3000 CMYK file (fltLoad with the CMYK → BGR
# conversion through the built-in profiles), both to PPM;
# `ctconv.exe --version` under wine, which is wine starting and ending a
# process; and `ctconv.exe info` of a 2 × 2 file, which adds the module's
# first entry: it registers the hot-key window class, and wine's user32
# initialises its window system then (theme, fonts), whatever the module
# goes on to do. Rounds interleave the commands (each output removed as soon
# as its command ended); each figure is the median of the rounds' wall
# times. The ratio is Windows ÷ Linux, once whole, once with wine's start-up
# (the --version median) taken off the Windows time, and once with the
# first entry's median taken off instead. The outputs are compared byte for
# byte.
#
# Given a second Windows build (BASE_WINDOWS_BIN_DIR, say the build before a
# change), each round runs its conversions too, right beside those of the
# first build (which goes first alternates), and the figures of both builds
# are printed with the median of the rounds' differences, first build minus
# second: a difference from paired runs, which the load of a shared machine
# moves far less than it moves either median.
#
# Run from the project root after scripts/build-windows.sh and the release
# build:
#   bench/windows_vs_linux.sh [LINUX_CTCONV] [ROUNDS] [WINDOWS_BIN_DIR] [BASE_WINDOWS_BIN_DIR]
set -euo pipefail
linux=${1:-build/release/tools/ctconv/ctconv}
rounds=${2:-7}
windows=${3:-build/windows/bin}/ctconv.exe
base=${4:+$4/ctconv.exe}
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
wineserver -p 2>/dev/null || true

header() {  # separations lines pixels-per-line
  head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
  printf '\001'; printf "\\00$1"; printf '\000\017+1.00000000000+1.00000000000+%011d+%011d' "$2" "$3"
  head -c 968 /dev/zero
}
{ header 3 3000 4000; head -c $((4000 * 3000 * 3)) /dev/urandom; } >"$work/rgb.ct"
{ header 4 3000 4000; head -c $((4000 * 3000 * 4)) /dev/urandom; } >"$work/cmyk.ct"
{ header 3 2 2; head -c 12 /dev/urandom; } >"$work/tiny.ct"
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

# One build's commands of a round; `tag` names its figures.
windows_round() {  # tag ctconv.exe
  local tag=$1 exe=$2
  timed "start$tag" "" wine "$exe" --version
  timed "entry$tag" "" wine "$exe" -q info "$work/tiny.ct"
  for kind in rgb cmyk; do
    timed "$kind-windows$tag" "$work/$kind-windows$tag.ppm" wine "$exe" -q convert "$work/$kind.ct" "$work/$kind-windows$tag.ppm"
  done
}

for ((round = 0; round < rounds; round++)); do
  for kind in rgb cmyk; do
    timed "$kind-linux" "$work/$kind-linux.ppm" "$linux" -q convert "$work/$kind.ct" "$work/$kind-linux.ppm"
  done
  if [[ -z $base ]]; then
    windows_round "" "$windows"
  elif ((round % 2 == 0)); then
    windows_round "" "$windows"
    windows_round -base "$base"
  else
    windows_round -base "$base"
    windows_round "" "$windows"
  fi
done

figures() {  # tag title
  local tag=$1 start entry l w
  start=$(median "start$tag") entry=$(median "entry$tag")
  printf '%s: median of %d rounds; wine start-up (ctconv.exe --version) %.3fs, with the first entry (info) %.3fs\n' \
    "$2" "$rounds" "$start" "$entry"
  for kind in rgb cmyk; do
    cmp -s "$work/$kind-linux.ppm" "$work/$kind-windows$tag.ppm" || echo "$kind: outputs differ ($2)" >&2
    l=$(median "$kind-linux") w=$(median "$kind-windows$tag")
    printf '%-5s linux %6.3fs  windows (wine) %6.3fs  ratio %.2f  without wine start-up %.2f  without the first entry too %.2f\n' \
      "$kind" "$l" "$w" "$(echo "$w / $l" | bc -l)" "$(echo "($w - $start) / $l" | bc -l)" \
      "$(echo "($w - $entry) / $l" | bc -l)"
  done
}
figures "" "$(dirname "$windows")"
if [[ -n $base ]]; then
  figures -base "$(dirname "$base")"
  printf 'paired differences, %s minus %s (median of the rounds):' "$(dirname "$windows")" "$(dirname "$base")"
  for label in start entry rgb-windows cmyk-windows; do
    paste "$work/$label" "$work/$label-base" | awk '{ print $1 - $2 }' >"$work/$label-diff"
    printf '  %s %+.1f ms' "${label%-windows}" "$(echo "$(median "$label-diff") * 1000" | bc -l)"
  done
  echo
fi
