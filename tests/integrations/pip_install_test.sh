#!/usr/bin/env bash
# `pip install ./python` as a newcomer runs it, offline: a fresh virtual
# environment of the system's Python (with Debian's setuptools and wheel
# visible for the build), pip builds the wheel from this checkout with its
# libraries and ctconv inside, and the package then imports, reads the
# samples and runs ctconv through `python -m ctkit` with no variable set,
# after the build folder it came from is gone. The copy of the checkout it
# builds from is made in STATE_DIR (in the build tree, where a compiler cache
# the caller set up finds the release build's objects) and removed after.
#   pip_install_test.sh SOURCE_DIR CTCONV PYTHON STATE_DIR
set -euo pipefail
source=$1 ctconv=$2 python=$3 state=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/ctkit-pip.XXXXXX")
checkout=$state/checkout
trap 'rm -rf "$work" "$checkout"' EXIT
source "$(dirname "$0")/compiler_cache.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }
# What a plain shell has: no library paths, no ctkit variables.
clean=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)

step "a fresh virtual environment; pip install --no-build-isolation --no-index ./python"
"$python" -m venv --system-site-packages "$work/venv" || fail "venv"
venv_python=$work/venv/bin/python
# The checkout is copied so the build leaves nothing in the source tree;
# only what the package needs is taken.
rm -rf "$checkout" && mkdir -p "$checkout"
for part in CMakeLists.txt CMakePresets.json LICENSE cmake include src tools integrations python; do
  cp -a "$source/$part" "$checkout/"
done
rm -rf "$checkout/python/build" "$checkout/python/"*.egg-info
(cd "$checkout" && "${clean[@]}" "${compiler_cache[@]}" CMAKE_BUILD_PARALLEL_LEVEL="${CTKIT_TEST_JOBS:-4}" \
  "$venv_python" -m pip install --no-build-isolation --no-index ./python) >"$work/pip.log" 2>&1 ||
  { tail -n 40 "$work/pip.log"; fail "pip install ./python"; }
rm -rf "$checkout"

site=$("${clean[@]}" "$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
for f in _native/lib/libctkit.so.0 _native/lib/libctkit_host.so.0 _native/bin/ctconv __main__.py; do
  [[ -f $site/ctkit/$f ]] || fail "the wheel does not hold ctkit/$f"
done

step "import and read the samples with no variables set"
cd "$work"
"${clean[@]}" "$venv_python" - "$source/examples" <<'PY' || fail "the installed package cannot read the samples"
import os, sys
import ctkit
samples = sys.argv[1]
here = os.path.dirname(ctkit.__file__)
assert ctkit._lib.module._name.startswith(here), ctkit._lib.module._name
for kind, mode in (("grey", "L"), ("rgb", "RGB"), ("cmyk", "CMYK")):
    path = os.path.join(samples, f"sample-{kind}.ct")
    info = ctkit.info(path)
    assert (info.width, info.height, info.mode, info.resolution) == (64, 48, mode, (72, 72)), info
    image = ctkit.read(path)
    assert image.mode == mode and image.pixels.shape[:2] == (48, 64), (image.mode, image.pixels.shape)
print("read every sample")
PY

step "python -m ctkit runs the bundled ctconv"
sample=$source/examples/sample-cmyk.ct
"${clean[@]}" "$venv_python" -m ctkit info "$sample" >"$work/info.out" || fail "python -m ctkit info"
"$ctconv" info "$sample" >"$work/info.expected"
cmp "$work/info.out" "$work/info.expected" || fail "python -m ctkit info says: $(cat "$work/info.out")"
"${clean[@]}" "$venv_python" -m ctkit convert -q "$sample" "$work/out.tif" || fail "python -m ctkit convert"
"$ctconv" convert -q "$sample" "$work/expected.tif"
cmp "$work/out.tif" "$work/expected.tif" || fail "python -m ctkit convert wrote other bytes"
status=0
"${clean[@]}" "$venv_python" -m ctkit info "$work/missing.ct" 2>"$work/missing.err" || status=$?
[[ $status -eq 1 ]] || fail "python -m ctkit info of a missing file exits $status, not ctconv's 1"
grep -q "missing.ct" "$work/missing.err" || fail "unexpected message: $(cat "$work/missing.err")"
echo "== pip install ./python works"
