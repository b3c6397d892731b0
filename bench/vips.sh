#!/usr/bin/env bash
# The libvips module against libvips's own formats, and against ctconv.
# Installs the build into a temporary prefix (VIPSHOME), makes a 4000 × 3000
# RGB image of smooth noise with libvips and a CMYK one from it through the
# built-in CMYK profile, and writes each as Scitex CT (ctconv), PNG and TIFF
# (uncompressed, libvips's default); the CMYK image's PNG is its RGB through
# the built-in profiles (ctconv), its TIFF a CMYK one with the profile. Then,
# in interleaved rounds after a warm-up pass: vipsthumbnail -s 256 of every
# file, and `vips copy x.ct x.tif` against `ctconv convert x.ct x.tif` of
# each CT file (ctconv writes LZW with horizontal prediction, so the same
# vips copy to such a TIFF runs too). Prints the median wall time and peak
# memory of each command. Run from the project root after the release build:
#   bench/vips.sh [BUILD_DIR] [ROUNDS]      (build/release, 7 rounds)
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/ctkit-vips-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
export VIPSHOME=$prefix
unset LD_LIBRARY_PATH
ctconv=$prefix/bin/ctconv
cmyk_profile=$prefix/share/ctkit/profiles/ctkit-cmyk.icc

cd "$work"
vips perlin red.v 4000 3000 --cell-size 400 --seed 1
vips perlin green.v 4000 3000 --cell-size 150 --seed 2
vips worley blue.v 4000 3000 --cell-size 500 --seed 3
vips bandjoin "red.v green.v blue.v" joined.v
vips gaussnoise noise.v 4000 3000 --sigma 3 --mean 0
vips linear joined.v smooth.v "110 120 0.9" "128 128 0"
vips add smooth.v noise.v sum.v
vips cast sum.v rgb.v uchar
vips copy rgb.v rgb.v.tif --interpretation srgb
vips icc_transform rgb.v.tif cmyk.tif "$cmyk_profile" --input-profile srgb
rm -f red.v green.v blue.v joined.v noise.v smooth.v sum.v
"$ctconv" convert -q rgb.v.tif rgb.ct
vips copy rgb.ct rgb.png
vips copy rgb.ct rgb.tif
"$ctconv" convert -q cmyk.tif cmyk.ct 2>/dev/null
"$ctconv" convert -q cmyk.ct cmyk.png
rm -f rgb.v rgb.v.tif
ls -l rgb.ct rgb.png rgb.tif cmyk.ct cmyk.png cmyk.tif | awk '{ printf "%s %.1f MB\n", $9, $5 / 1e6 }'

"$python" - "$rounds" "$ctconv" <<'PY'
import os, statistics, subprocess, sys, time
rounds, ctconv = int(sys.argv[1]), sys.argv[2]
commands = []
for kind in ("rgb", "cmyk"):
    for ext in ("ct", "png", "tif"):
        commands.append((f"vipsthumbnail -s 256 {kind}.{ext}",
                         ["vipsthumbnail", "-s", "256", f"{kind}.{ext}", "-o", f"thumb-{kind}-{ext}.jpg"]))
    commands.append((f"vips copy {kind}.ct {kind}.tif", ["vips", "copy", f"{kind}.ct", f"out-vips-{kind}.tif"]))
    commands.append((f"vips copy {kind}.ct {kind}.tif[compression=lzw,predictor=horizontal]",
                     ["vips", "copy", f"{kind}.ct", f"out-lzw-{kind}.tif[compression=lzw,predictor=horizontal]"]))
    commands.append((f"ctconv convert {kind}.ct {kind}.tif",
                     [ctconv, "convert", "-q", f"{kind}.ct", f"out-ctconv-{kind}.tif"]))

def run(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return wall, usage.ru_maxrss

for _, argv in commands:  # warm-up: the files in the page cache
    run(argv)
results = {label: [] for label, _ in commands}
for _ in range(rounds):
    for label, argv in commands:
        results[label].append(run(argv))
print(f"| command | median wall | median peak |  ({rounds} rounds)")
print("|---|---|---|")
for label, runs in results.items():
    wall = statistics.median(r[0] for r in runs)
    rss = statistics.median(r[1] for r in runs)
    print(f"| `{label}` | {wall * 1000:.0f} ms | {rss / 1024:.1f} MiB |")
PY
# vips copy and ctconv convert of each CT file give the same pixels.
for kind in rgb cmyk; do
  vips rawsave "out-vips-$kind.tif" a.raw && vips rawsave "out-ctconv-$kind.tif" b.raw
  cmp -s a.raw b.raw || { echo "vips copy and ctconv convert of $kind.ct differ" >&2; exit 1; }
done
