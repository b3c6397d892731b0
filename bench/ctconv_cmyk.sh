#!/usr/bin/env bash
# A 4000 × 3000 CMYK Scitex CT file to PPM: ctconv (with ghostscript's
# default_cmyk.icc and srgb.icc, and with the built-in profiles) beside
# ImageMagick's convert with the same profiles, whole-process wall time
# and peak memory (best of three runs each). Needs Debian's libgs-common and
# imagemagick. Run from the project root after the bench build:
#   bench/ctconv_cmyk.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/bench}
ctconv=$build/tools/ctconv/ctconv
peak=$build/bench/peak_rss
profiles=/usr/share/color/icc/ghostscript
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The header, then 3000 lines of C, M, Y and K runs of random bytes.
{
  head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
  printf '\001\004\000\017+1.00000000000+1.00000000000+%011d+%011d' 3000 4000
  head -c 968 /dev/zero
  head -c $((4000 * 3000 * 4)) /dev/urandom
} >"$work/in.sct"

measure() {  # label command...
  local best_time=999999 best_rss=0
  for _ in 1 2 3; do
    local start end rss
    start=$(date +%s.%N)
    rss=$("$peak" "$@" 2>&1 >/dev/null | sed -n 's/^peak_rss_kib //p')
    end=$(date +%s.%N)
    local t
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if awk -v t="$t" -v best="$best_time" 'BEGIN { exit !(t < best) }'; then
      best_time=$t
      best_rss=$rss
    fi
  done
  printf "%-40s %8.3f s %8d KiB\n" "$label" "$best_time" "$best_rss"
}

label="ctconv, ghostscript profiles"; measure "$ctconv" convert -q \
  --cmyk-profile "$profiles/default_cmyk.icc" --rgb-profile "$profiles/srgb.icc" \
  "$work/in.sct" "$work/ours.ppm"
label="ctconv, built-in profiles"; measure "$ctconv" convert -q "$work/in.sct" "$work/builtin.ppm"
label="ImageMagick, ghostscript profiles"; measure convert "$work/in.sct" \
  -profile "$profiles/default_cmyk.icc" -profile "$profiles/srgb.icc" "$work/im.ppm"
"$ctconv" profiles --export "$work" >/dev/null
label="ImageMagick, ctkit's built-in profiles"; measure convert "$work/in.sct" \
  -profile "$work/ctkit-cmyk.icc" -profile "$work/ctkit-rgb.icc" "$work/im-builtin.ppm"
