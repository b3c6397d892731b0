#!/usr/bin/env bash
# Tests the 32-bit Windows build under wine (after scripts/build-windows.sh):
#  1. the cross-built test programs, through ctest, on a virtual X display
#     (wine creates no window without one);
#  2. the export and import tables of ctkit.dll (ordinals 100-102; the host
#     services imported from ctkit_host.dll by ordinal only);
#  3. ctconv.exe against the Linux ctconv (build/release) on the same files:
#     identical output bytes and identical exit statuses.
# Usage: scripts/test-windows.sh [path to the Linux ctconv]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
bin=$out/bin
linux_ctconv=${1:-$root/build/release/tools/ctconv/ctconv}
# The comparisons run in folders of their own.
[[ $linux_ctconv == /* ]] || linux_ctconv=$root/$linux_ctconv
source scripts/lib/jobs.sh
jobs=$(jobs_for 6)

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ -z ${CTKIT_UNDER_XVFB:-} ]]; then
  # A fresh prefix inside the build folder, then everything again on one
  # virtual display with one wine server for the whole run.
  rm -rf "$WINEPREFIX"
  exec env CTKIT_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 640x480x24" "$0" "$@"
fi

# One persistent wine server for the run (an existing one is kept).
wineserver -p 2>/dev/null || true
wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== unit tests under wine"
ctest --test-dir "$out" -j "$jobs" --output-on-failure --timeout 600 || fail "ctest under wine"

echo "== export and import tables"
dump=$(i686-w64-mingw32-objdump -p "$bin/ctkit.dll")
exports=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump")
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
for entry in fltInfo:100 fltLoad:101 fltSave:102; do
  name=${entry%:*} ordinal=${entry#*:}
  index=$(sed -n "s/^\s*\[ *\([0-9]*\)\] $name\$/\1/p" <<<"$names")
  [[ -n $index && $((index + base)) -eq $ordinal ]] || fail "$name is not at ordinal $ordinal"
done
for name in DllMain ConversionCreate ConversionRun ConversionRelease ConvertDirect \
            IccTransformCreate IccTransformCreateXy IccTransformRun IccTransformRelease; do
  grep -qE "\] $name\$" <<<"$names" || fail "$name is not exported by name"
done
host_imports=$(awk '/DLL Name: ctkit_host.dll/{on=1; next} on && /^\s*$/{exit} on' <<<"$dump" | tail -n +2)
[[ -n $host_imports ]] || fail "ctkit.dll imports nothing from ctkit_host.dll"
if grep -vqE '<none>$' <<<"$host_imports"; then fail "ctkit.dll imports host services by name"; fi
want="98 129 134 176 181 182 184 185 282 283 285 310 327"
got=$(awk '{print $2}' <<<"$host_imports" | sort -n | tr '\n' ' ' | sed 's/ $//')
[[ $got == "$want" ]] || fail "host ordinals imported: $got (expected $want)"
for dll in ctkit.dll ctkit_host.dll ctconv.exe; do
  deps=$(i686-w64-mingw32-objdump -p "$bin/$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for d in $deps; do
    case $d in
      kernel32.dll | user32.dll | msvcrt.dll | ctkit.dll | ctkit_host.dll) ;;
      *) fail "$dll depends on $d" ;;
    esac
  done
done
echo "exports and imports checked"

echo "== ctconv.exe against the Linux ctconv"
if [[ ! -x $linux_ctconv ]]; then
  fail "no Linux ctconv at $linux_ctconv (build the release preset first)"
else
  work=$out/compare
  rm -rf "$work" && mkdir -p "$work/linux" "$work/windows" "$work/in"
  in=$work/in
  cp "$root"/examples/sample-grey.ct "$root"/examples/sample-rgb.ct "$root"/examples/sample-cmyk.ct "$in/"
  # RGB images of odd and even widths (odd ones give padded lines), made by
  # the Linux ctconv from small PPM images.
  for size in 1x1 2x3 33x7 64x5 255x3; do
    w=${size%x*} h=${size#*x}
    { printf 'P6\n%d %d\n255\n' "$w" "$h"; head -c $((w * h * 3)) /dev/urandom; } >"$in/rgb-$size.ppm"
    "$linux_ctconv" -q convert "$in/rgb-$size.ppm" "$in/rgb-$size.ct"
  done
  { printf 'P5\n7 3\n255\n'; head -c 21 /dev/urandom; } >"$in/grey-7x3.pgm"
  # Malformed files: empty, cut short, a CT mark with a bad header, noise.
  : >"$in/empty.ct"
  head -c 1500 "$in/rgb-33x7.ct" >"$in/short.ct"
  { head -c 1024 "$in/rgb-33x7.ct"; head -c 200 /dev/zero; } >"$in/bad-header.ct"
  head -c 3000 /dev/urandom >"$in/noise.ct"
  cmyk_profile=/usr/share/color/icc/ghostscript/default_cmyk.icc

  # Each side runs in its own output folder and names its output relative to
  # it, so the same name goes into the CT headers on both.
  run_both() {  # label, ctconv arguments with @OUT@ for the output folder
    local label=$1
    shift
    local args=()
    for a in "$@"; do args+=("${a//@OUT@/.}"); done
    local ls=0 ws=0
    (cd "$work/linux" && "$linux_ctconv" "${args[@]}") >"$work/linux/$label.stdout" 2>/dev/null || ls=$?
    (cd "$work/windows" && wine "$bin/ctconv.exe" "${args[@]}") >"$work/windows/$label.stdout" 2>/dev/null || ws=$?
    tr -d '\r' <"$work/windows/$label.stdout" >"$work/windows/$label.stdout.unix"
    [[ $ls -eq $ws ]] || fail "$label: status $ls on Linux, $ws on Windows"
    cmp -s "$work/linux/$label.stdout" "$work/windows/$label.stdout.unix" || fail "$label: different output"
  }

  # Standard input and output: IN read from a pipe into a scratch file, OUT
  # written to a pipe (straight through, or copied from a scratch file for
  # formats that seek). Output bytes are compared untranslated.
  run_piped() {  # label, input file, ctconv arguments with @OUT@
    local label=$1 input=$2
    shift 2
    local args=()
    for a in "$@"; do args+=("${a//@OUT@/.}"); done
    local ls=0 ws=0
    (cd "$work/linux" && cat "$input" | "$linux_ctconv" "${args[@]}" | cat) >"$work/linux/$label.out" 2>/dev/null || ls=$?
    (cd "$work/windows" && cat "$input" | wine "$bin/ctconv.exe" "${args[@]}" | cat) >"$work/windows/$label.out" 2>/dev/null || ws=$?
    [[ $ls -eq $ws ]] || fail "$label: status $ls on Linux, $ws on Windows"
  }
  run_piped pipe-ct-to-png "$in/sample-rgb.ct" -q -f png convert - -
  run_piped pipe-ct-to-tif "$in/sample-cmyk.ct" -q -f tif convert - -
  run_piped pipe-ppm-to-ct "$in/rgb-33x7.ppm" -q -f ct convert - -
  run_piped pipe-pgm-to-file "$in/grey-7x3.pgm" -q convert - @OUT@/pipe-in.ct
  run_piped pipe-noise "$in/noise.ct" -q -f png convert - -
  # OUT a directory: refused on both; OUT the null device: written through
  # (PNG) or copied through (TIFF), leaving no file behind.
  mkdir -p "$work/linux/a-directory" "$work/windows/a-directory"
  run_both to-directory -q -f png convert "$in/sample-rgb.ct" @OUT@/a-directory
  for format in png tif; do
    (cd "$work/windows" && wine "$bin/ctconv.exe" -q -f $format convert "$in/sample-rgb.ct" NUL) >/dev/null 2>&1 ||
      fail "ctconv.exe to NUL as $format failed"
  done
  [[ -z $(ls -A "$work/windows/a-directory") && ! -e $work/windows/NUL ]] || fail "files left by the runs above"
  rmdir "$work/linux/a-directory" "$work/windows/a-directory"
  mkdir -p "$work/linux/exported" "$work/windows/exported"
  run_both profiles-export -q profiles --export @OUT@/exported
  run_both profiles-list -q profiles
  for f in "$work"/linux/exported/*; do
    cmp -s "$f" "$work/windows/exported/$(basename "$f")" || fail "exported $(basename "$f"): different bytes"
  done
  [[ $(ls "$work/linux/exported" | wc -l) -eq 4 && $(ls "$work/windows/exported" | wc -l) -eq 4 ]] ||
    fail "profiles --export: not four profiles on each side"

  for f in "$in"/*.ct; do
    name=$(basename "$f" .ct)
    run_both "info-$name" -q info "$f"
    for ext in png tif ppm; do
      run_both "to-$ext-$name" -q convert "$f" "@OUT@/$name.$ext"
    done
  done
  for f in "$in"/*.ppm "$in"/*.pgm; do
    name=$(basename "$f")
    run_both "to-ct-$name" -q convert "$f" "@OUT@/$name.ct"
  done
  if [[ -r $cmyk_profile ]]; then
    run_both "cmyk-profile" -q --cmyk-profile "$cmyk_profile" convert "$in/sample-cmyk.ct" "@OUT@/cmyk-profile.png"
  else
    fail "no CMYK profile at $cmyk_profile (libgs-common)"
  fi
  # Every output file, byte for byte.
  for f in "$work"/linux/*; do
    case $f in *.stdout | */exported) continue ;; esac
    w=$work/windows/$(basename "$f")
    [[ -e $w ]] || { fail "$(basename "$f"): missing on Windows"; continue; }
    cmp -s "$f" "$w" || fail "$(basename "$f"): different bytes"
  done
  for f in "$work"/windows/*; do
    case $f in *.stdout | *.unix | */exported) continue ;; esac
    [[ -e $work/linux/$(basename "$f") ]] || fail "$(basename "$f"): only on Windows"
  done
  "$root/tests/ctconv/ctrl_c_under_wine.sh" "$bin/ctconv.exe" "$linux_ctconv" "$out/ctrl-c" || fail "Ctrl-C under wine"
  flushes=0
  "$root/tests/ctconv/flushes_under_wine.sh" "$bin/ctconv.exe" "$linux_ctconv" "$out/flushes" || flushes=$?
  case $flushes in
    0) ;;
    77) echo "flushes to disk not checked: strace cannot trace here" ;;
    *) fail "flushes to disk under wine" ;;
  esac
  # No temporary or scratch file outlives its run, on either side.
  left=$(find "$work" "$WINEPREFIX/drive_c" -name '.ctconv-*' 2>/dev/null)
  [[ -z $left ]] || fail "temporary files left behind: $left"
  echo "compared $(ls "$work/linux" | grep -vc stdout) output files and $(ls "$work/linux" | grep -c stdout) runs"
fi

if [[ $failures -ne 0 ]]; then
  echo "== Windows tests: $failures failed" >&2
  exit 1
fi
echo "== Windows tests passed"
