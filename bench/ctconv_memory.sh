#!/usr/bin/env bash
# Peak resident memory of `ctconv convert` from 4000 × 3000 and 4000 × 12000
# RGB Scitex CT files to PPM and PNG, and of `ctconv info` on 44-byte PNG
# files whose one chunk claims 2^31 - 1 bytes. Run from the project root after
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

# A 10 x 10 header, then a chunk of the type given whose length says
# 2^31 - 1 bytes follow, and three that do.
huge_chunk_png() {  # type file
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
kind, path = sys.argv[1].encode(), sys.argv[2]
ihdr = struct.pack(">IIBBBBB", 10, 10, 8, 2, 0, 0, 0)
chunk = struct.pack(">I", 13) + b"IHDR" + ihdr + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr))
open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk + struct.pack(">I", 0x7FFFFFFF) + kind + b"abc")
PY
}
for kind in tEXt zTXt iTXt sPLT; do
  huge_chunk_png "$kind" "$work/$kind.png"
  printf '44-byte PNG, %s of 2^31 - 1 bytes: ' "$kind"
  "$peak" "$ctconv" info "$work/$kind.png" 2>&1 | sed -n 's/^peak_rss_kib \(.*\)/\1 KiB/p'
done
