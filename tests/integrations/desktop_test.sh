#!/usr/bin/env bash
# The desktop integrations with their real clients, from a temporary prefix:
# python3-gi's GdkPixbuf (whole-file and incremental loading, saving)
# against ctconv's pixels byte for byte, gdk-pixbuf-thumbnailer through the
# prefix's loaders cache, and gio / xdg-mime over a MIME database built in a
# temporary XDG_DATA_HOME.
#   desktop_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4
source "$(dirname "$0")/install_prefix.sh"
cache=$(find "$prefix" -name loaders.cache -print -quit)
[[ -n $cache ]] && grep -q scitex-ct "$cache" || fail "the install step wrote no loaders cache naming the loader"
export GDK_PIXBUF_MODULE_FILE=$cache
export XDG_DATA_HOME=$work/data XDG_CURRENT_DESKTOP=GNOME
mkdir -p "$XDG_DATA_HOME/mime/packages"
cp "$prefix/share/mime/packages/ctkit-scitex-ct.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" 2>/dev/null

kinds=(grey rgb cmyk)
for kind in "${kinds[@]}"; do
  cp "$source/examples/sample-$kind.ct" "$work/$kind.ct"
  "$ctconv" convert -q "$work/$kind.ct" "$work/$kind.ppm"
  "$ctconv" convert -q "$work/$kind.ct" "$work/$kind.png"
done
printf '#include <stdio.h>\nint main(void) { return 0; }\n' >"$work/x.ct"

step "GdkPixbuf reads what ctconv reads, byte for byte"
"$python" "$source/tests/integrations/gdk_pixbuf_check.py" "$work"

step "GdkPixbuf at a requested size: the image reduced by a whole factor, then scaled"
"$python" "$source/tests/integrations/gdk_pixbuf_at_size.py" "$work" "$ctconv"

# Thumbnails of the CT file and of a PNG of its pixels: of the same size;
# larger than the image, the same pixels; smaller, close ones (the CT file
# arrives reduced by a whole factor and the PNG whole before the scaling).
step "gdk-pixbuf-thumbnailer draws the thumbnail it draws for the PNG"
thumbnails() {  # FILE-STEM SIZE WIDTH HEIGHT same|close
  local stem=$1 size=$2
  gdk-pixbuf-thumbnailer -s "$size" "$stem.ct" "$stem-ct-thumb.png" || fail "no thumbnail of $stem.ct"
  gdk-pixbuf-thumbnailer -s "$size" "$stem.png" "$stem-png-thumb.png" || fail "no thumbnail of $stem.png"
  "$python" - "$stem-ct-thumb.png" "$stem-png-thumb.png" "$3" "$4" "$5" <<'PY' || fail "$stem thumbnails at $size differ"
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
a, b = (GdkPixbuf.Pixbuf.new_from_file(p) for p in sys.argv[1:3])
size = (int(sys.argv[3]), int(sys.argv[4]))
assert (a.get_width(), a.get_height()) == size, (a.get_width(), a.get_height())
assert (b.get_width(), b.get_height()) == size, (b.get_width(), b.get_height())
if sys.argv[5] == "same":
    assert a.get_pixels() == b.get_pixels()
else:
    d = [abs(x - y) for x, y in zip(a.get_pixels(), b.get_pixels())]
    assert sum(d) / len(d) <= 2.5 and max(d) <= 12, (sum(d) / len(d), max(d))
PY
}
for kind in "${kinds[@]}"; do
  thumbnails "$work/$kind" 128 128 96 same
  thumbnails "$work/$kind" 32 32 24 close
  thumbnails "$work/$kind" 25 25 19 close
  "$ctconv" convert -q "$work/at-size-$kind-401x301.ct" "$work/at-size-$kind-401x301.png"
  thumbnails "$work/at-size-$kind-401x301" 100 100 75 close
done
if gdk-pixbuf-thumbnailer -s 128 "$work/x.ct" "$work/x-thumb.png" 2>/dev/null; then fail "a thumbnail of a C source"; fi
[[ ! -e $work/x-thumb.png ]] || fail "a thumbnail file for a C source"

step "gio and xdg-mime name image/x-scitex-ct for the images only"
cp "$work/rgb.ct" "$work/rgb.sct"
cp "$work/rgb.ct" "$work/no-extension"
for file in grey.ct rgb.ct cmyk.ct rgb.sct no-extension; do
  type=$(gio info -a standard::content-type "$work/$file" | sed -n 's/.*standard::content-type: //p')
  [[ $type == image/x-scitex-ct ]] || fail "gio says $file is '$type'"
  type=$(xdg-mime query filetype "$work/$file")
  [[ $type == image/x-scitex-ct ]] || fail "xdg-mime says $file is '$type'"
done
for tool in "gio info -a standard::content-type" "xdg-mime query filetype"; do
  type=$($tool "$work/x.ct" | sed 's/.*standard::content-type: //')
  [[ -n $type && $type != *scitex* ]] || fail "$tool says x.ct is '$type'"
done
echo "== the desktop integrations work"
