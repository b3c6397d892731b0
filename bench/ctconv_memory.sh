#!/usr/bin/env bash
# Peak resident memory of `ctconv convert` from 4000 × 3000 and 4000 × 12000
# RGB Scitex CT files to PPM and PNG, of `ctconv info` on 44-byte PNG files
# whose one chunk claims 2^31 - 1 bytes, and of `ctconv convert` on files
# under 1 MiB that claim far more once decoded (an interlaced PNG, tiled and
# wide TIFF files) and on endless standard input. Run from the project root
# after `cmake --preset bench && cmake --build --preset bench`; a second
# argument names another ctconv to measure on the small files beside it
# (an earlier build, say).
#
# Small files, before (the base build) and after (this one), peak KiB:
#   760 KB interlaced PNG, 24000 x 24000 grey    567944 -> 5112 (refused: held whole)
#   877 KB deflate-tiled TIFF, 16000 x 16000 RGB 755424 -> 17892 (a row of tiles held)
#   729 KB TIFF, one row of 250,000,000 pixels   3668140 -> 5260 (refused: one row)
#   983 KB TIFF, 240 rows of 1,398,101 pixels    25828 -> 17628
#   256 MiB of zeros on standard input: before, all of it kept on disk
#   first, 0.326 s (an endless stream fills the disk); after, refused from
#   its first 82 bytes, 0.005 s; 4704 and 5024 KiB.
set -euo pipefail
build=${1:-build/bench}
other=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctconv=$(realpath "$build/tools/ctconv/ctconv")
peak=$(realpath "$build/bench/peak_rss")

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
    "$peak" "$ctconv" convert -q "$work/in.ct" "$work/out.$ext" 2>&1 | sed -n 's/^peak_rss_kib \(.*\)/\1 KiB/p'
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
  { "$peak" "$ctconv" info "$work/$kind.png" 2>&1 || true; } | sed -n 's/^peak_rss_kib \(.*\)/\1 KiB/p'
done

# Files under 1 MiB whose images would take hundreds of MiB to gigabytes:
# zeros, deflated.
small_files() {  # folder
  python3 - "$1" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
def interlaced_png(path, w, h):
    # The seven passes of grey zeros, a filter byte before each row.
    passes = [(0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)]
    z = zlib.compressobj(9)
    data = []
    for x0, y0, dx, dy in passes:
        pw, ph = (w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy
        for _ in range(ph if pw else 0): data.append(z.compress(bytes(pw + 1)))
    data.append(z.flush())
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 1))
    png += chunk(b"prVt", os.urandom(200000)) + chunk(b"IDAT", b"".join(data)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)
def tiff(path, w, h, tile, rows_per_strip=0):
    # 8-bit RGB deflate; tiles (tile > 0) or strips, each of zeros.
    if tile:
        one = zlib.compress(bytes(tile * tile * 3), 9)
        n = ((w + tile - 1) // tile) * ((h + tile - 1) // tile)
        layout = [(322,3,1,tile),(323,3,1,tile),(324,4,n,"offsets"),(325,4,n,"counts")]
    else:
        one = zlib.compress(bytes(w * 3 * rows_per_strip), 9)
        n = (h + rows_per_strip - 1) // rows_per_strip
        layout = [(273,4,n,"offsets"),(278,4,1,rows_per_strip),(279,4,n,"counts")]
    entries = sorted([(256,4,1,w),(257,4,1,h),(258,3,1,8),(259,3,1,8),(262,3,1,2),(277,3,1,3)] + layout)
    offsets_at = 8 + 2 + 12 * len(entries) + 4
    arrays = 8 * n if n > 1 else 0  # a single offset and count sit in their entries
    data_at = offsets_at + arrays
    b = bytearray(b"II*\0" + struct.pack("<IH", 8, len(entries)))
    for tag, kind, count, value in entries:
        if value == "offsets": value = offsets_at if n > 1 else data_at
        if value == "counts": value = offsets_at + 4 * n if n > 1 else len(one)
        b += struct.pack("<HHIHH", tag, kind, count, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, count, value)
    b += struct.pack("<I", 0)
    if n > 1:
        b += b"".join(struct.pack("<I", data_at + i * len(one)) for i in range(n))
        b += struct.pack("<I", len(one)) * n
    b += one * n
    open(path, "wb").write(b)
interlaced_png(f"{out}/interlaced.png", 24000, 24000)
tiff(f"{out}/tiled.tif", 16000, 16000, 256)
tiff(f"{out}/one-row.tif", 250000000, 1, 0, 1)
tiff(f"{out}/wide-rows.tif", 1398101, 240, 0, 1)
PY
}
small_files "$work"
for f in interlaced.png tiled.tif one-row.tif wide-rows.tif; do
  for c in ${other:+"$other"} "$ctconv"; do
    printf '%s, %s KB, %s: ' "$f" $(($(stat -c %s "$work/$f") / 1000)) "$c"
    { "$peak" "$c" -q convert "$work/$f" "$work/out.ct" 2>&1 || true; } | sed -n 's/^peak_rss_kib \(.*\)/\1 KiB/p'
    rm -f "$work/out.ct"
  done
done
# 256 MiB of zeros, never endless: an earlier build keeps all of standard
# input on disk before it looks at it (up to a full disk), this one refuses
# it from its first bytes.
for c in ${other:+"$other"} "$ctconv"; do
  printf 'standard input, 256 MiB of zeros, %s: ' "$c"
  { head -c $((256 << 20)) /dev/zero | TMPDIR=$work "$peak" "$c" -q convert - "$work/out.png" 2>&1 || true; } |
    sed -n 's/^peak_rss_kib \(.*\)/\1 KiB/p; s/^wall_s \(.*\)/  \1 s/p' | tr -d '\n'
  echo
done
