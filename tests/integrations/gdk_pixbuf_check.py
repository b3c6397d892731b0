"""GdkPixbuf over the ctkit loader, against ctconv's PPM of the same file.

    gdk_pixbuf_check.py WORK   (WORK holds grey/rgb/cmyk .ct and .ppm)
"""
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

work = sys.argv[1]


def ppm_body(path):
    data = open(path, "rb").read()
    magic, dims, maxval, body = data.split(b"\n", 3)
    return magic, tuple(map(int, dims.split())), body


def packed(pixbuf):
    """The pixbuf's rows without their stride padding."""
    stride, row = pixbuf.get_rowstride(), pixbuf.get_width() * pixbuf.get_n_channels()
    pixels = pixbuf.get_pixels()
    return b"".join(pixels[y * stride:y * stride + row] for y in range(pixbuf.get_height()))


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


for kind in ("grey", "rgb", "cmyk"):
    path = os.path.join(work, kind + ".ct")
    magic, (width, height), body = ppm_body(os.path.join(work, kind + ".ppm"))
    # A grey PGM: the pixbuf repeats each sample 3 times.
    expected = bytes(b for v in body for b in (v, v, v)) if magic == b"P5" else body
    whole = GdkPixbuf.Pixbuf.new_from_file(path)
    check((whole.get_width(), whole.get_height(), whole.get_n_channels()) == (width, height, 3),
          f"{kind}: size")
    check(packed(whole) == expected, f"{kind}: pixels differ from ctconv's")
    check((whole.get_option("x-dpi"), whole.get_option("y-dpi")) == ("72", "72"), f"{kind}: dpi")

    loader = GdkPixbuf.PixbufLoader.new_with_type("scitex-ct")
    data = open(path, "rb").read()
    for start in range(0, len(data), 1000):  # in pieces, as viewers feed it
        loader.write(data[start:start + 1000])
    loader.close()
    check(packed(loader.get_pixbuf()) == expected, f"{kind}: incremental pixels differ")

# Saving an RGB pixbuf with a resolution, and reading it back.
rgb = GdkPixbuf.Pixbuf.new_from_file(os.path.join(work, "rgb.ct"))
saved = os.path.join(work, "saved.ct")
rgb.savev(saved, "scitex-ct", ["x-dpi", "y-dpi"], ["300", "150"])
back = GdkPixbuf.Pixbuf.new_from_file(saved)
check(packed(back) == packed(rgb), "saved pixels differ")
check((back.get_option("x-dpi"), back.get_option("y-dpi")) == ("300", "150"), "saved dpi")
check(os.path.getsize(saved) == 2048 + 64 * 48 * 3, "saved size")

# An odd width is saved with a zero pad byte after each separation's run
# unless "pad" is "no"; a pixbuf without a resolution gets 72 x 72.
odd = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 7, 5)
odd_bytes = bytes((i * 37 + 11) % 256 for i in range(odd.get_rowstride() * 5))
odd = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(odd_bytes), GdkPixbuf.Colorspace.RGB, False, 8,
                                      7, 5, odd.get_rowstride())
for keys, values, run in (([], [], 8), (["pad"], ["no"], 7), (["pad"], ["yes"], 8)):
    path = os.path.join(work, "odd.ct")
    odd.savev(path, "scitex-ct", keys, values)
    data = open(path, "rb").read()
    check(len(data) == 2048 + 5 * 3 * run, f"odd width saved with {keys}{values}: {len(data)} bytes")
    if run == 8:
        check(all(data[2048 + r * 8 + 7] == 0 for r in range(15)), "pad bytes are zero")
    back = GdkPixbuf.Pixbuf.new_from_file(path)
    check(packed(back) == packed(odd), f"odd width saved with {keys}{values}: pixels")
    check((back.get_option("x-dpi"), back.get_option("y-dpi")) == ("72", "72"), "72 ppi by default")
try:
    odd.savev(os.path.join(work, "odd.ct"), "scitex-ct", ["pad"], ["maybe"])
    sys.exit("FAILED: pad=maybe saved")
except GLib.Error as error:
    check("pad option" in error.message, error.message)

# Files cut short keep their lines in either layout: a missing last line
# loads with the lines before it as they are; more missing is refused.
rgb_bytes = open(os.path.join(work, "rgb.ct"), "rb").read()
plain_lines = [rgb_bytes[2048 + y * 192:2048 + (y + 1) * 192] for y in range(48)]
padded_body = b"".join(b"".join(line[c * 64:(c + 1) * 64] + b"\0" for c in range(3)) for line in plain_lines)
whole = packed(GdkPixbuf.Pixbuf.new_from_file(os.path.join(work, "rgb.ct")))
for name, body, line in (("plain", b"".join(plain_lines), 192), ("padded", padded_body, 195)):
    path = os.path.join(work, name + "-cut.ct")
    open(path, "wb").write(rgb_bytes[:2048] + body[:line * 47 + line // 2])
    cut = GdkPixbuf.Pixbuf.new_from_file(path)
    check(packed(cut)[:47 * 192] == whole[:47 * 192], f"{name} file missing half its last line: lines")
    open(path, "wb").write(rgb_bytes[:2048] + body[:line * 40 + 100])
    try:
        GdkPixbuf.Pixbuf.new_from_file(path)
        sys.exit(f"FAILED: {name} file missing 8 lines loaded")
    except GLib.Error as error:
        check("truncated: 40 of 48 lines present (status -7)" in error.message, error.message)

# Bad input: errors, never a crash, never a pixbuf.
header = bytearray(open(os.path.join(work, "rgb.ct"), "rb").read()[:2048])
cases = {
    "truncated.ct": bytes(header) + bytes(64 * 3 * 10),  # 10 of 48 lines
    "two-separations.ct": bytes(header[:1025]) + b"\x02" + bytes(header[1026:]) + bytes(64 * 48 * 2),
    "huge.ct": bytes(header[:1068]) + b"+02147483647" + bytes(header[1080:]),
}
expected_text = {"truncated.ct": "truncated: 10 of 48 lines present (status -7)",
                 "two-separations.ct": "(status -9)", "huge.ct": "(status -9)"}
for name, content in cases.items():
    path = os.path.join(work, name)
    open(path, "wb").write(content)
    for attempt in ("file", "loader"):
        try:
            if attempt == "file":
                GdkPixbuf.Pixbuf.new_from_file(path)
            else:
                loader = GdkPixbuf.PixbufLoader.new_with_type("scitex-ct")
                loader.write(content)
                loader.close()
        except GLib.Error as error:
            # A two-separation file does not match the MIME magic, so by
            # name gdk-pixbuf itself refuses it.
            want = ("recognize" if (name, attempt) == ("two-separations.ct", "file")
                    else expected_text[name])
            check(want in error.message, f"{name} ({attempt}): {error.message}")
        else:
            sys.exit(f"FAILED: {name} ({attempt}) loaded")
print("GdkPixbuf: pixels, resolution, saving and errors as expected")
