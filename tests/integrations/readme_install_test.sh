#!/usr/bin/env bash
# The README's install block and viewer lines, run as written: the block
# from "## Install" from a copy of the checkout into a temporary prefix; then
# the set-up lines for a prefix of one's own from "## Viewers, file managers
# and Python", after which gdk-pixbuf-thumbnailer draws a thumbnail of
# examples/sample-rgb.ct; then the prefix is moved, the README's refresh
# command rewrites its loaders cache and the thumbnail is drawn again.
# The copy and its build/install stay in STATE_DIR between runs, so only
# what changed is rebuilt.
#   readme_install_test.sh SOURCE_DIR STATE_DIR
set -euo pipefail
source=$1 state=$2
unset LD_LIBRARY_PATH GDK_PIXBUF_MODULE_FILE XDG_DATA_DIRS
work=$(mktemp -d "${TMPDIR:-/tmp}/ctkit-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }
readme=$source/README.md

# The Nth indented block (N from 1) of the README section whose heading
# starts with HEADING, without its indent.
readme_block() {
  awk -v heading="## $1" -v want="$2" '
    /^## / { inside = index($0, heading) == 1; next }
    !inside { next }
    /^    / { if (!in_block) { in_block = 1; n++ } if (n == want) print substr($0, 5); next }
    /^$/ { next }
    { in_block = 0 }' "$readme"
}
# Runs README lines in one shell with PREFIX replaced, in the environment a
# new login has (a home of its own, nothing of ctkit's set), then the
# command that follows them.
run_lines() {
  local lines=$1 prefix=$2; shift 2
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    OMP_NUM_THREADS="${CTKIT_TEST_JOBS:-4}" "${compiler_cache[@]}" \
    bash -euo pipefail -c "${lines//PREFIX/$prefix}"$'\n''"$@"' lines "$@"
}
# The thumbnail: a PNG, 128 pixels wide for the 64 x 48 sample.
thumbnail_of_sample() {
  local lines=$1 prefix=$2 out=$3
  rm -f "$out"
  run_lines "$lines" "$prefix" gdk-pixbuf-thumbnailer -s 128 "$copy/examples/sample-rgb.ct" "$out" || return 1
  [[ $(od -An -tx1 -N8 "$out" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$out is not a PNG"
  local size; size=$(od -An -tu1 -j16 -N8 "$out" | tr -s ' ')
  [[ $size == " 0 0 0 128 0 0 0 96" ]] || fail "the thumbnail's IHDR size bytes are$size, not 128 x 96"
}
mkdir -p "$work/home"
source "$(dirname "$0")/compiler_cache.sh"

install_block=$(readme_block "Install" 1)
viewer_lines=$(readme_block "Viewers" 1)
refresh_line=$(readme_block "Viewers" 2)
for block in install_block viewer_lines refresh_line; do
  [[ ${!block} == *PREFIX* ]] || fail "README: no $block naming PREFIX (found '${!block}')"
done

step "a copy of the checkout, as a clone has it (build/install kept from the last run)"
copy=$state/checkout
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
# What git tracks, and new files not ignored; modification times kept so
# the kept build folder rebuilds only what changed.
(cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r ls -d 2>/dev/null |
  tar -c --no-recursion --files-from=-) | tar -x -C "$copy" || fail "cannot copy the checkout"
[[ -x $copy/scripts/install.sh ]] || fail "the copy has no scripts/install.sh"

step "the README's install block: $install_block"
prefix=$work/prefix
(cd "$copy" && run_lines "$install_block" "$prefix" true) >"$work/install.log" 2>&1 ||
  { tail -n 40 "$work/install.log"; fail "the install block"; }
[[ -x $prefix/bin/ctconv ]] || fail "no ctconv under the prefix"
"$prefix/bin/ctconv" info "$copy/examples/sample-rgb.ct" | grep -q "64 x 48" || fail "the installed ctconv"

step "no thumbnail without the viewer lines"
if grep -qs scitex /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache; then
  echo "(skipped: this system's own loaders cache lists a Scitex CT loader)"
elif thumbnail_of_sample "true" "$prefix" "$work/none.png" 2>/dev/null; then
  fail "a thumbnail with no set-up at all"
fi

step "the viewer lines for the prefix, then gdk-pixbuf-thumbnailer"
thumbnail_of_sample "$viewer_lines" "$prefix" "$work/thumb.png" || fail "no thumbnail after the viewer lines"

step "moved: the old cache fails, the README's refresh command mends it"
mv "$prefix" "$work/moved"
moved=$work/moved
if thumbnail_of_sample "$viewer_lines" "$moved" "$work/stale.png" 2>/dev/null; then
  fail "a thumbnail through the cache of the old place: the move tests nothing"
fi
run_lines "$refresh_line" "$moved" true || fail "the refresh command: $refresh_line"
cache=$moved/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache
grep -q "\"$moved/lib/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-scitex-ct.so\"" "$cache" ||
  fail "the refreshed cache does not name the moved loader"
! grep -q "$prefix/" "$cache" || fail "the refreshed cache still names the old place"
thumbnail_of_sample "$viewer_lines" "$moved" "$work/thumb-moved.png" || fail "no thumbnail after the move and refresh"
cmp "$work/thumb.png" "$work/thumb-moved.png" || fail "the thumbnails before and after the move differ"

step "--system writes the cache gdk-pixbuf reads by default: the system's loaders and the prefix's"
# GDK_PIXBUF_MODULE_FILE stands in for the system's cache file here.
GDK_PIXBUF_MODULE_FILE=$work/system.cache "$moved/bin/ctkit-refresh-loaders" --system >/dev/null ||
  fail "ctkit-refresh-loaders --system"
grep -q "/libpixbufloader-scitex-ct.so\"" "$work/system.cache" || fail "--system left out the prefix's loader"
for loader in /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders/*.so; do
  grep -q "^\"$loader\"" "$work/system.cache" || fail "--system left out the system's $loader"
done
echo "== the README's install block and viewer lines work"
