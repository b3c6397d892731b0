#!/usr/bin/env bash
# ctconv's writers against the tools beside them, on smooth RGB Scitex CT
# pictures of 12000 × 8000 and 4000 × 3000 (bench/make_ct.cpp):
#   - CT → PPM beside `cat` of the same input into a file of the PPM's size
#     (coreutils' cat copies inside the kernel, with copy_file_range) and
#     beside `dd bs=256K` (read and write through a buffer, as ctconv must),
#   - CT → PNG beside ImageMagick's convert at the same zlib level (6,
#     adaptive filters: -quality 65), from the PPM (so only its PNG encoder
#     and its reading of PPM are timed),
#   - CT → TIFF (LZW, predictor 2) beside BASELINE, an older ctconv, when
#     given.
# Rounds interleave the commands; each figure is the median of the rounds
# (wall time, with user + system time over wall as "cores") and the peak
# resident memory. Run from the project root after the bench build:
#   bench/ctconv_writers.sh [BUILD_DIR] [BASELINE_CTCONV] [ROUNDS]
# Needs Debian's imagemagick (convert-im6.q16).
set -euo pipefail
build=${1:-build/bench}
baseline=${2:-}
rounds=${3:-5}
ctconv=$build/tools/ctconv/ctconv
make_ct=$build/bench/make_ct
magick=$(command -v convert-im6.q16 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of whitespace-separated lines "wall cores kib" by wall time.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

run() {  # label output command... ; appends "wall cores kib" to $work/label
  local label=$1 output=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  # Removed at once: its pages, still being written back, would otherwise
  # slow down whichever command runs next.
  rm -f "$output"
  awk -v a="$start" -v b="$end" '{ wall = b - a; cores = ($1 + $2) / wall;
    printf "%.3f %.2f %d\n", wall, cores, $3 }' "$work/time" >>"$work/$label"
}

report() {  # label [reference-label]
  local line ref
  line=$(median <"$work/$1")
  if [[ -n ${2:-} ]]; then
    ref=$(median <"$work/$2")
    awk -v l="$line" -v r="$ref" -v n="$1" -v m="$2" 'BEGIN {
      split(l, a, " "); split(r, b, " ");
      printf "%-22s %7.3f s %5.2f cores %7d KiB   %.2f x %s\n", n, a[1], a[2], a[3], a[1] / b[1], m }'
  else
    awk -v l="$line" -v n="$1" 'BEGIN { split(l, a, " ");
      printf "%-22s %7.3f s %5.2f cores %7d KiB\n", n, a[1], a[2], a[3] }'
  fi
}

for size in "12000 8000" "4000 3000"; do
  read -r width height <<<"$size"
  echo "== $width x $height RGB =="
  "$make_ct" "$width" "$height" 3 >"$work/in.ct"
  "$ctconv" convert -q "$work/in.ct" "$work/in.ppm"
  rm -f "$work"/{cat,dd,ppm,png,magick,tiff,baseline}
  for ((round = 0; round < rounds; ++round)); do
    run cat "$work/cat.out" sh -c "cat '$work/in.ct' >'$work/cat.out'"
    run dd "$work/dd.out" dd if="$work/in.ct" of="$work/dd.out" bs=256K status=none
    run ppm "$work/out.ppm" "$ctconv" convert -q "$work/in.ct" "$work/out.ppm"
    run png "$work/out.png" "$ctconv" convert -q "$work/in.ct" "$work/out.png"
    [[ -n $magick ]] && run magick "$work/magick.png" "$magick" "$work/in.ppm" -quality 65 "$work/magick.png"
    run tiff "$work/out.tif" "$ctconv" convert -q "$work/in.ct" "$work/out.tif"
    [[ -n $baseline ]] && run baseline "$work/baseline.tif" "$baseline" convert -q "$work/in.ct" "$work/baseline.tif"
  done
  report cat
  report dd
  report ppm cat
  report ppm dd
  if [[ -n $magick ]]; then report magick; report png magick; else report png; fi
  if [[ -n $baseline ]]; then report baseline; report tiff baseline; else report tiff; fi
  "$ctconv" convert -q "$work/in.ct" "$work/out.png"
  [[ -n $magick ]] && "$magick" "$work/in.ppm" -quality 65 "$work/magick.png"
  echo "PNG bytes: ctconv $(stat -c %s "$work/out.png")${magick:+, ImageMagick $(stat -c %s "$work/magick.png")}"
  rm -f "$work"/*.png
done
