#!/usr/bin/env bash
# Peak resident memory of `ctconv convert` from 4000 × 3000 and 4000 × 12000
# RGB Scitex CT files to PPM and PNG. Run from the project root after
# `cmake --preset bench && cmake --build --preset bench`.
set -euo pipefail
build=${1:-build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctconv=$build/tools/ctconv/ctconv
peak=$build/bench/peak_rss

make_ct() {  # width height file
  {
    head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
    printf '\001\003\000\007+1.00000000000+1.00000000000+%011d+%011d' "$2" "$1"
    head -c 968 /dev/zero
    head -c $(($1 * $2 * 3)) /dev/urandom
  } >"$3"
}

for height in 3000 12000; do
  make_ct 4000 "$height" "$work/in.ct"
  for ext in ppm png; do
    printf '4000 x %s -> %s: ' "$height" "$ext"
    "$peak" "$ctconv" convert -q "$work/in.ct" "$work/out.$ext" 2>&1 | sed 's/peak_rss_kib //; s/$/ KiB/'
  done
done
