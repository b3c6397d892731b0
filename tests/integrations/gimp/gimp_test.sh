#!/usr/bin/env bash
# The GIMP plug-in with GIMP itself: one `gimp -i` batch run (script-fu's
# gimp-file-load and gimp-file-save, one batch command per case of
# cases.scm) from a private HOME and GIMP folder whose gimprc's plug-in-path
# names the plug-in as installed into a temporary prefix, beside the two of
# GIMP's own plug-ins the cases use (script-fu, file-png), so that GIMP
# starts without querying all of its plug-ins. gimp_check.py then compares
# what GIMP made with ctconv's pixels and reads GIMP's messages.
#   gimp_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install_prefix.sh"
command -v gimp >/dev/null || fail "gimp is not installed (scripts/install-deps.sh --test installs it)"
plugin=$prefix/lib/gimp/2.0/plug-ins/file-ct/file-ct
[[ -x $plugin ]] || fail "the plug-in is not installed as lib/gimp/2.0/plug-ins/file-ct/file-ct"
[[ $work != *[\"\\]* ]] || fail "the work folder's name cannot be written in a scheme string"

gimp_plugins=$(pkg-config --variable=gimplibdir gimp-2.0 2>/dev/null || echo /usr/lib/gimp/2.0)/plug-ins
# (GIMP writes its gradients on quitting, into a folder that must exist.)
mkdir -p "$work/home" "$work/gimp/gradients" "$work/plug-ins"
for name in script-fu file-png; do
  [[ -x $gimp_plugins/$name/$name ]] || fail "GIMP's $name plug-in is not in $gimp_plugins"
  mkdir "$work/plug-ins/$name"
  ln -s "$gimp_plugins/$name/$name" "$work/plug-ins/$name/$name"
done
printf '(plug-in-path "%s:%s")\n' "$work/plug-ins" "$prefix/lib/gimp/2.0/plug-ins" >"$work/gimp/gimprc"
export HOME=$work/home GIMP2_DIRECTORY=$work/gimp
# No display: nothing can wait for a click.
unset DISPLAY WAYLAND_DISPLAY

cmyk_profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
rgb_profile=/usr/share/color/icc/colord/AdobeRGB1998.icc
for profile in "$cmyk_profile" "$rgb_profile"; do
  [[ -f $profile ]] || fail "$profile is missing (libgs-common, colord-data)"
done
out=$work/out
mkdir "$out"
for kind in grey rgb cmyk; do
  cp "$source/examples/sample-$kind.ct" "$work/$kind.ct"
  "$ctconv" convert -q "$work/$kind.ct" "$work/$kind-ctconv.png"
done
"$ctconv" convert -q --cmyk-profile "$cmyk_profile" --rgb-profile "$rgb_profile" \
  "$work/cmyk.ct" "$work/cmyk-named-ctconv.png"
cp "$work/rgb.ct" "$work/rgb-no-extension"
head -c 5000 "$work/rgb.ct" >"$work/truncated.ct"
# Longer than a header, so that the module reads where the mark would be.
{ printf '#include <stdio.h>\n/* '; head -c 3000 /dev/zero | tr '\0' x; printf ' */\nint main(void) { return 0; }\n'; } >"$work/source.ct"

cases=(
  "(export-png \"$work/grey.ct\" \"$out/grey.png\" #f)"
  "(export-png \"$work/rgb.ct\" \"$out/rgb.png\" #f)"
  "(export-png \"$work/cmyk.ct\" \"$out/cmyk.png\" #t)"
  "(export-png \"$work/rgb-no-extension\" \"$out/rgb-no-extension.png\" #f)"
  "(export-png-asking \"$work/cmyk.ct\" \"$out/cmyk-asking.png\")"
  "(rgb-save-case \"$work/rgb.ct\" \"$out/rgb-saved.sct\" \"$out/rgb-saved-reference.png\")"
  "(export-png \"$out/rgb-saved.sct\" \"$out/rgb-saved.png\" #f)"
  "(grey-save-case \"$work/grey.ct\" \"$out/grey-saved.ct\" \"$out/grey-saved-reference.png\")"
  "(named-profiles-case \"$work/cmyk.ct\" \"$out/cmyk-named.png\" \"$cmyk_profile\" \"$rgb_profile\")"
  "(forget-profiles)"
  "(named-profiles-case \"$work/cmyk.ct\" \"$out/cmyk-wrong-profile.png\" \"$rgb_profile\" \"\")"
  "(forget-profiles)"
  "(export-png \"$work/truncated.ct\" \"$out/truncated.png\" #f)"
  "(export-png \"$work/source.ct\" \"$out/source.png\" #f)"
  "(save-copy \"$work/rgb.ct\" \"$out/no-such-folder/rgb.ct\")"
)
# Each batch command starts without the definitions of the one before.
batch=()
for command in "${cases[@]}"; do batch+=(-b "(begin (load \"$here/cases.scm\") $command)"); done
batch+=(-b "(gimp-quit 0)")

step "gimp -i: ${#cases[@]} batch commands"
started=$EPOCHREALTIME
timeout 240 gimp -i -d -f "${batch[@]}" >"$work/gimp.log" 2>&1 || { cat "$work/gimp.log"; fail "gimp -i failed"; }
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "gimp ran for %.1f s\n", b - a }'

step "GIMP's images and files against ctconv's"
"$python" "$here/gimp_check.py" "$work" "$ctconv" "$prefix/share/ctkit/profiles/ctkit-rgb.icc" \
  "$rgb_profile" || { cat "$work/gimp.log"; fail "the GIMP plug-in's results differ"; }
echo "== the GIMP plug-in works"
