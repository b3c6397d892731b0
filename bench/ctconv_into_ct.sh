#!/usr/bin/env bash
# Images into Scitex CT: a smooth 12000 × 4000 RGB picture (bench/make_ct.cpp)
# as PNG, TIFF (LZW) and PPM converted to RGB CT, and the PNG to CMYK CT
# (--separations 4, through the built-in profiles), beside `vips copy` of
# the PNG to PPM (libvips decodes PNG with the same libpng) and, when a
# second build directory is given, that build's ctconv on the same inputs
# (the script checks that both write the same bytes). Rounds interleave the
# commands; each output is removed as soon as its command ended; each figure
# is the median of the rounds: wall time, user + system time over wall
# ("cores") and peak memory. Needs Debian's libvips-tools. Run from the
# project root after the bench build:
#   bench/ctconv_into_ct.sh [BUILD_DIR] [BASE_BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/bench}
base=${2:-}
rounds=${3:-5}
ctconv=$(realpath "$build/tools/ctconv/ctconv")
base_ctconv=${base:+$(realpath "$base/tools/ctconv/ctconv")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new" "$work/base"

"$build/bench/make_ct" 12000 4000 3 >"$work/in.ct"
"$ctconv" convert -q "$work/in.ct" "$work/in.png"
"$ctconv" convert -q "$work/in.ct" "$work/in.tif"
"$ctconv" convert -q "$work/in.ct" "$work/in.ppm"

median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

run() {  # label output command... ; appends "wall cores kib" to $work/label
  local label=$1 output=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  # The last round's outputs are kept for the comparison of bytes; any
  # other goes at once, so that its write-back does not slow the next.
  [[ $round -lt $((rounds - 1)) ]] && rm -f "$output"
  awk -v a="$start" -v b="$end" '{ wall = b - a; cores = ($1 + $2) / wall;
    printf "%.3f %.2f %d\n", wall, cores, $3 }' "$work/time" >>"$work/$label.times"
}

labels=()
for ((round = 0; round < rounds; ++round)); do
  run vips "$work/vips.ppm" vips copy "$work/in.png" "$work/vips.ppm"
  # Each build writes into a folder of its own under the same name, which
  # the header carries.
  for kind in png tif ppm; do
    run "$kind" "$work/new/$kind.ct" env -C "$work/new" "$ctconv" convert -q "../in.$kind" "$kind.ct"
    [[ -n $base ]] && run "base-$kind" "$work/base/$kind.ct" \
      env -C "$work/base" "$base_ctconv" convert -q "../in.$kind" "$kind.ct"
  done
  run cmyk "$work/new/cmyk.ct" env -C "$work/new" "$ctconv" --separations 4 convert -q ../in.png cmyk.ct
  [[ -n $base ]] && run base-cmyk "$work/base/cmyk.ct" \
    env -C "$work/base" "$base_ctconv" --separations 4 convert -q ../in.png cmyk.ct
done

if [[ -n $base ]]; then
  for kind in png tif ppm cmyk; do
    cmp -s "$work/new/$kind.ct" "$work/base/$kind.ct" || { echo "$kind: the two builds wrote different bytes" >&2; exit 1; }
  done
fi

echo "== 12000 x 4000 RGB into Scitex CT, median of $rounds rounds"
printf "%-34s %8s %7s %10s %s\n" "" "wall, s" "cores" "peak, KiB" "ratio"
line() {  # label text [reference label and text]
  local l r
  l=$(median <"$work/$1.times")
  if [[ -n ${3:-} ]]; then
    r=$(median <"$work/$3.times")
    awk -v l="$l" -v r="$r" -v t="$2" -v u="$4" 'BEGIN { split(l, a, " "); split(r, b, " ");
      printf "%-34s %8.3f %7.2f %10d %.2f x %s\n", t, a[1], a[2], a[3], a[1] / b[1], u }'
  else
    awk -v l="$l" -v t="$2" 'BEGIN { split(l, a, " "); printf "%-34s %8.3f %7.2f %10d\n", t, a[1], a[2], a[3] }'
  fi
}
line vips "vips copy PNG -> PPM"
line png "ctconv PNG -> CT" vips "vips copy"
line tif "ctconv TIFF (LZW) -> CT"
line ppm "ctconv PPM -> CT"
line cmyk "ctconv PNG -> CMYK CT"
if [[ -n $base ]]; then
  line base-png "base ctconv PNG -> CT" vips "vips copy"
  line png "ctconv / base, PNG -> CT" base-png "base"
  line tif "ctconv / base, TIFF -> CT" base-tif "base"
  line ppm "ctconv / base, PPM -> CT" base-ppm "base"
  line cmyk "ctconv / base, PNG -> CMYK CT" base-cmyk "base"
fi
