#!/usr/bin/env bash
# The libvips module with libvips's own programs, from a temporary prefix
# that VIPSHOME names: vipsheader, vips and vipsthumbnail on the grey, RGB
# and CMYK samples against ctconv's pixels, from files, standard input and
# (through libvips's C API) memory; saves against ctconv's files byte for
# byte and read back; refused files with their messages; a large file read
# in strips, not whole.
#   vips_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4
source "$source/tests/integrations/install_prefix.sh"

version=$(vips --version | sed -n 's/^vips-\([0-9]*\.[0-9]*\).*/\1/p')
module=$(find "$prefix" -name vips-ct.so -print -quit)
[[ -n $module ]] || fail "the libvips module is not installed"
moduledir=$(dirname "$module")
[[ $(basename "$moduledir") == "vips-modules-$version" ]] || fail "installed in $moduledir"
export VIPSHOME=$prefix
# libvips names the folders it searches when asked to say what it does.
searched=$(VIPS_INFO=1 vips --version 2>&1)
[[ $searched == *"searching \"$moduledir\""* ]] || fail "VIPSHOME=$prefix does not make libvips search $moduledir"
classes=$(vips -l foreign)
[[ $classes == *"(ctload)"* && $classes == *"(ctsave)"* ]] || fail "libvips does not list ctload and ctsave"

# Compares the pixels of two images of any format libvips reads.
same_pixels() {
  vips rawsave "$1" "$work/a.raw" && vips rawsave "$2" "$work/b.raw" || fail "cannot read $1 or $2"
  cmp -s "$work/a.raw" "$work/b.raw" || fail "$1 and $2 differ: ${3:-}"
}

step "ctload: grey, RGB and CMYK as ctconv reads them"
# vipsheader's summary: size, format, bands, interpretation, loader.
declare -A summary=([grey]="64x48 uchar, 1 band, b-w, ctload" [rgb]="64x48 uchar, 3 bands, srgb, ctload"
                    [cmyk]="64x48 uchar, 4 bands, cmyk, ctload")
# ctconv's own outputs: PGM and PPM, and a CMYK TIFF with its separations as
# they are (ink amounts).
declare -A reference=([grey]=pgm [rgb]=ppm [cmyk]=tif)
for kind in grey rgb cmyk; do
  ct=$work/$kind.ct
  cp "$source/examples/sample-$kind.ct" "$ct"
  "$ctconv" convert -q "$ct" "$work/$kind.${reference[$kind]}"
  "$ctconv" convert -q "$ct" "$work/$kind.png"
  header=$(vipsheader "$ct")
  [[ $header == *": ${summary[$kind]}" ]] || fail "$kind: $header"
  same_pixels "$ct" "$work/$kind.${reference[$kind]}" "$kind"
done
# The resolution in pixels per millimetre, from a header that gives 300 x 150.
"$ctconv" convert -q --resolution 300x150 "$work/rgb.ppm" "$work/res.ct"
"$python" - "$(vipsheader -f xres "$work/res.ct")" "$(vipsheader -f yres "$work/res.ct")" <<'PY' ||
import sys
x, y = (float(v) for v in sys.argv[1:])
assert abs(x * 25.4 - 300) < 1e-9 and abs(y * 25.4 - 150) < 1e-9, (x, y)
PY
  fail "res.ct: xres/yres are not 300 and 150 pixels per inch"

step "CMYK carries the built-in CMYK profile, and libvips converts through it"
vips copy "$work/cmyk.ct" "$work/cmyk-vips.tif"
"$python" - "$work/cmyk-vips.tif" "$prefix/share/ctkit/profiles/ctkit-cmyk.icc" <<'PY' ||
import sys
from PIL import Image
attached = Image.open(sys.argv[1]).info.get("icc_profile")
assert attached == open(sys.argv[2], "rb").read(), len(attached or b"")
PY
  fail "the CMYK image's icc-profile-data is not the built-in CMYK profile"
# libvips's colour management through the attached profile: within a
# level or two of ctconv's conversion through the same profile (two CMMs),
# where libvips's own CMYK profile is far off.
"$ctconv" convert -q "$work/cmyk.ct" "$work/cmyk-rgb.ppm"
vips icc_transform "$work/cmyk.ct" "$work/cmyk-embedded.png" srgb --embedded
vips icc_transform "$work/cmyk.ct" "$work/cmyk-fallback.png" srgb --input-profile cmyk
"$python" - "$work/cmyk-rgb.ppm" "$work/cmyk-embedded.png" "$work/cmyk-fallback.png" <<'PY' ||
import sys
import numpy as np
from PIL import Image
ctconv, embedded, fallback = (np.asarray(Image.open(p).convert("RGB"), dtype=int) for p in sys.argv[1:])
near = np.abs(embedded - ctconv)
far = np.abs(fallback - ctconv)
assert near.max() <= 3 and near.mean() < 1, (near.max(), near.mean())
assert far.mean() > 5, far.mean()
PY
  fail "libvips does not convert the CMYK image through the built-in profile"
# vipsthumbnail (8.14) takes every CMYK image to sRGB through libvips's own
# CMYK profile: the same thumbnail as of ctconv's CMYK TIFF.
vipsthumbnail -s 32 "$work/cmyk.ct" -o "$work/cmyk-ct-thumb.png"
vipsthumbnail -s 32 "$work/cmyk.tif" -o "$work/cmyk-tif-thumb.png"
same_pixels "$work/cmyk-ct-thumb.png" "$work/cmyk-tif-thumb.png" "CMYK thumbnails"

step "vipsthumbnail -s 32: the same thumbnails as of ctconv's PNGs"
for kind in grey rgb; do
  vipsthumbnail -s 32 "$work/$kind.ct" -o "$work/$kind-ct-thumb.png"
  vipsthumbnail -s 32 "$work/$kind.png" -o "$work/$kind-png-thumb.png"
  [[ $(vipsheader -f width "$work/$kind-ct-thumb.png") == 32 ]] || fail "$kind thumbnail size"
  same_pixels "$work/$kind-ct-thumb.png" "$work/$kind-png-thumb.png" "$kind thumbnails"
done

step "ctload_source and ctload_buffer: a pipe and memory as the file"
for kind in grey rgb cmyk; do
  vipsthumbnail stdin -s 32 -o "$work/$kind-stdin-thumb.png" <"$work/$kind.ct" || fail "vipsthumbnail stdin < $kind.ct"
  vipsthumbnail -s 32 "$work/$kind.ct" -o "$work/$kind-file-thumb.png"
  same_pixels "$work/$kind-stdin-thumb.png" "$work/$kind-file-thumb.png" "$kind from standard input"
  loader=$("$python" "$source/tests/integrations/vips/buffer_load.py" "$work/$kind.ct" "$work/$kind-buffer.v") ||
    fail "$kind.ct from memory"
  [[ $loader == VipsForeignLoadCtBuffer ]] || fail "$kind.ct from memory went to $loader"
  same_pixels "$work/$kind-buffer.v" "$work/$kind.ct" "$kind from memory"
done
cat "$work/cmyk.ct" | vips rawsave stdin "$work/a.raw" || fail "vips rawsave stdin from a pipe"
vips rawsave "$work/cmyk.ct" "$work/b.raw"
cmp -s "$work/a.raw" "$work/b.raw" || fail "cmyk.ct through a pipe differs"
[[ $(vipsheader -a "$work/cmyk-buffer.v") == *"icc-profile-data: $(stat -c %s "$prefix/share/ctkit/profiles/ctkit-cmyk.icc") bytes"* ]] ||
  fail "cmyk.ct from memory carries no profile"

step "ctsave: the files ctconv writes, byte for byte, and read back"
# Odd widths (padded), an image with a resolution of its own, and CMYK from
# CT to CT (the ink amounts through libvips untouched).
for kind in grey rgb cmyk; do
  src=$work/$kind.${reference[$kind]}
  vips crop "$src" "$work/odd-$kind.${reference[$kind]}" 0 0 63 47
done
vips copy "$work/rgb.ppm" "$work/res.tif" --xres 11.811023622 --yres 5.905511811
mkdir -p "$work/by-vips" "$work/by-ctconv"
for input in grey.pgm rgb.ppm cmyk.tif odd-grey.pgm odd-rgb.ppm odd-cmyk.tif res.tif cmyk.ct; do
  # The header's name field is the name as given: the same in both folders.
  (cd "$work/by-vips" && vips copy "../$input" out.ct) || fail "vips copy $input out.ct"
  (cd "$work/by-ctconv" && "$ctconv" convert -q "../$input" out.ct 2>/dev/null)
  cmp -s "$work/by-vips/out.ct" "$work/by-ctconv/out.ct" || fail "vips and ctconv write $input differently"
  same_pixels "$work/by-vips/out.ct" "$work/$input" "$input read back"
done
(cd "$work/by-vips" && vips copy ../odd-rgb.ppm "out.ct[no_pad]")
(cd "$work/by-ctconv" && "$ctconv" convert -q --no-pad ../odd-rgb.ppm out.ct)
cmp -s "$work/by-vips/out.ct" "$work/by-ctconv/out.ct" || fail "no_pad differs from ctconv's --no-pad"
[[ $("$ctconv" info "$work/by-vips/out.ct") == *"72 x 72 pixels per inch"* ]] || fail "no default of 72 ppi"

step "refused files: a clear message, nothing written"
head -c 5000 "$work/rgb.ct" >"$work/truncated.ct"
head -c 1000 "$work/rgb.ct" >"$work/short-header.ct"
# A CMYK header over 100 bytes of pixel data: one line alone needs 256.
{ head -c 2048 "$work/cmyk.ct"; head -c 100 /dev/zero; } >"$work/line-too-large.ct"
printf '#include <stdio.h>\n' >"$work/source.ct"
declare -A message=(
  [truncated]="ctload: $work/truncated.ct: truncated: 15 of 48 lines present (status -7)"
  [short-header]="ctload: $work/short-header.ct: the file is short or its header is malformed (status -7)"
  [line-too-large]="ctload: $work/line-too-large.ct: malformed: one line is larger than all the pixel data (status -7)"
  [source]="\"$work/source.ct\" is not a known file format")
for name in truncated short-header line-too-large source; do
  for tool in copy thumbnail; do
    rm -f "$work/out.png"
    if [[ $tool == copy ]]; then
      vips copy "$work/$name.ct" "$work/out.png" 2>"$work/err" && fail "vips copy took $name.ct"
    else
      vipsthumbnail "$work/$name.ct" -o "$work/out.png" 2>"$work/err" && fail "vipsthumbnail took $name.ct"
    fi
    grep -qF "${message[$name]}" "$work/err" || { cat "$work/err"; fail "$tool of $name.ct: no clear message"; }
    [[ ! -e $work/out.png ]] || fail "$tool of $name.ct left an output"
  done
done
vipsthumbnail stdin -o "$work/out.png" <"$work/truncated.ct" 2>"$work/err" && fail "vipsthumbnail took truncated.ct from standard input"
grep -qF "ctload: source: truncated: 15 of 48 lines present (status -7)" "$work/err" || { cat "$work/err"; fail "no clear message from standard input"; }
"$python" "$source/tests/integrations/vips/buffer_load.py" "$work/truncated.ct" "$work/out.v" >/dev/null 2>"$work/err" &&
  fail "truncated.ct loaded from memory"
grep -qF "ctload: buffer: truncated: 15 of 48 lines present (status -7)" "$work/err" || { cat "$work/err"; fail "no clear message from memory"; }
[[ $("$python" "$source/tests/integrations/vips/buffer_load.py" "$work/source.ct" "$work/out.v" 2>/dev/null) == none ]] ||
  fail "a C source in memory taken for Scitex CT"
# A source that fails half-way leaves the file it would replace as it was.
"$ctconv" convert -q "$work/rgb.ct" "$work/keep.ct"
cp "$work/keep.ct" "$work/keep-before.ct"
vips black "$work/stripes.png[compression=0]" 1000 3000 --bands 3
head -c 4000000 "$work/stripes.png" >"$work/cut.png"
vips copy "$work/cut.png[fail_on=truncated]" "$work/keep.ct" >/dev/null 2>"$work/err" &&
  fail "a save from a PNG cut short succeeded"
grep -qF "ctsave: $work/keep.ct: the image could not be computed" "$work/err" || { tail -3 "$work/err"; fail "no clear save message"; }
cmp -s "$work/keep.ct" "$work/keep-before.ct" || fail "a failed save changed the file it would replace"
[[ -z $(find "$work" -name '.ctsave-*') ]] || fail "a failed save left its temporary file"
vips copy "$work/rgb.ppm" "$work/no-such-folder/out.ct" 2>"$work/err" && fail "a save into a missing folder"
grep -qF "ctsave: $work/no-such-folder/out.ct: cannot create a file beside it" "$work/err" || { cat "$work/err"; fail "no clear message for a missing folder"; }

step "a large file is read in strips, and a load stopped early ends"
vips black "$work/tall.ct" 2000 10000 --bands 3
"$python" - "$work/rgb.ct" "$work/tall.ct" <<'PY' || fail "reading tall.ct"
import os, resource, subprocess, sys
small, tall = sys.argv[1:]
def peak(path):
    subprocess.run(["vips", "avg", path, "--vips-concurrency=2"], check=True, stdout=subprocess.DEVNULL)
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
base = peak(small)
grown = peak(tall) - base
size = os.path.getsize(tall)
# Whole, the image would take its 60 MB; in strips a few lines of 6000 bytes.
assert grown < size // 4, f"{grown} bytes more than for a small file, for {size} bytes of image"
PY
# The writer fails at once: the load is dropped while its reader waits for
# room, and must stop (timeout only guards against a hang).
status=0
timeout 120 vips pngsave "$work/tall.ct" /dev/full 2>/dev/null || status=$?
[[ $status -ne 0 && $status -ne 124 ]] || fail "vips pngsave tall.ct /dev/full: status $status"
echo "== the libvips module works"
