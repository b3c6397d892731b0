"""GdkPixbuf loads at a requested size over the ctkit loader.

    gdk_pixbuf_at_size.py WORK CTCONV

Asked for a smaller size (gdk_pixbuf_loader_set_size in "size-prepared", as
gdk_pixbuf_new_from_file_at_size and the thumbnailer ask), the loader hands
over the image reduced by the largest whole factor f (at most 257) that
keeps both sides at least the asked ones: each f x f box (fewer pixels at
the right and bottom edges) averaged, half rounded up, from the colours of
the full-size load; GdkPixbufLoader then scales that to the asked size.
Anything else is a full-size load, scaled by GdkPixbufLoader.
"""
import os
import subprocess
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

work, ctconv = sys.argv[1], sys.argv[2]
MAX_REDUCTION = 257


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def packed(pixbuf):
    """The pixbuf's rows without their stride padding."""
    stride, row = pixbuf.get_rowstride(), pixbuf.get_width() * pixbuf.get_n_channels()
    pixels = pixbuf.get_pixels()
    return b"".join(pixels[y * stride:y * stride + row] for y in range(pixbuf.get_height()))


def pixbuf_of(width, height, rgb):
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rgb), GdkPixbuf.Colorspace.RGB, False, 8,
                                           width, height, width * 3)


def ceil_div(a, b):
    return -(-a // b)


def expected_reduction(width, height, asked_width, asked_height):
    """The largest whole factor that leaves both sides at least as asked;
    1 (full size) where even the whole image is smaller than asked."""
    return max((f for f in range(1, MAX_REDUCTION + 1)
                if ceil_div(width, f) >= asked_width and ceil_div(height, f) >= asked_height),
               default=1)


def box_average(full, f):
    """`full` (packed RGB) reduced by f: each box's mean, half rounded up."""
    width, height = full.get_width(), full.get_height()
    pixels = packed(full)
    out_width, out_height = ceil_div(width, f), ceil_div(height, f)
    out = bytearray()
    for by in range(out_height):
        rows = range(by * f, min(by * f + f, height))
        for bx in range(out_width):
            columns = range(bx * f, min(bx * f + f, width))
            count = len(rows) * len(columns)
            for c in range(3):
                total = sum(pixels[(y * width + x) * 3 + c] for y in rows for x in columns)
                out.append((total + count // 2) // count)
    return out_width, out_height, bytes(out)


def load_at(path, width, height, pieces=4096):
    """A GdkPixbufLoader fed in pieces, asked for width x height."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("scitex-ct")
    loader.connect("size-prepared", lambda l, w, h: l.set_size(width, height))
    data = open(path, "rb").read()
    for start in range(0, len(data), pieces):
        loader.write(data[start:start + pieces])
    loader.close()
    return loader.get_pixbuf()


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


# Fixtures: smooth gradients with a seeded ripple (so that neighbours
# differ), in each kind, at sizes with odd sides, a one-pixel side, and
# sides no factor divides.
def ppm(width, height):
    seed = 12345
    body = bytearray()
    for y in range(height):
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % 17 - 8
            body += bytes(max(0, min(255, v + noise)) for v in (
                40 + x * 180 // max(1, width - 1), 30 + y * 190 // max(1, height - 1),
                200 - (x + y) * 150 // max(1, width + height - 2)))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(body)


files = []
for width, height in ((67, 45), (1, 37), (40, 1), (64, 48), (401, 301)):
    source = os.path.join(work, f"at-size-{width}x{height}.ppm")
    open(source, "wb").write(ppm(width, height))
    for separations, kind in ((1, "grey"), (3, "rgb"), (4, "cmyk")):
        path = os.path.join(work, f"at-size-{kind}-{width}x{height}.ct")
        subprocess.run([ctconv, "convert", "-q", "--separations", str(separations), source, path],
                       check=True)
        files.append((kind, path))

for kind, path in files:
    full = GdkPixbuf.Pixbuf.new_from_file(path)
    width, height = full.get_width(), full.get_height()
    name = f"{kind} {width} x {height}"
    # The size alone (gdk_pixbuf_get_file_info asks for 0 x 0): no pixels.
    info, info_width, info_height = GdkPixbuf.Pixbuf.get_file_info(path)
    check(info is not None and (info_width, info_height) == (width, height), f"{name}: file info")

    if width > 100:  # thumbnail-like requests of a larger image
        asked = {(128, 96), (100, 75), (37, 28), (64, 64), (400, 300), (401, 150)}
    else:
        asked = {(width, height), (width + 5, height + 3), (width // 2 + 1, height * 2),
                 (1, 1), (max(1, width // 3), max(1, height // 3)),
                 (max(1, width // 2), max(1, height // 2)), (max(1, width - 1), height)}
        for f in (2, 3, 5, 8):  # exactly the reduced size: the pixbuf is the reduction itself
            asked.add((ceil_div(width, f), ceil_div(height, f)))
    for asked_width, asked_height in sorted(asked):
        case = f"{name} at {asked_width} x {asked_height}"
        got = load_at(path, asked_width, asked_height)
        check((got.get_width(), got.get_height()) == (asked_width, asked_height), f"{case}: size")
        f = expected_reduction(width, height, asked_width, asked_height)
        if f == 1:
            reduced = full
        else:
            reduced_width, reduced_height, average = box_average(full, f)
            reduced = pixbuf_of(reduced_width, reduced_height, average)
        if (reduced.get_width(), reduced.get_height()) == (asked_width, asked_height):
            want = packed(reduced)
        else:
            want = packed(reduced.scale_simple(asked_width, asked_height,
                                               GdkPixbuf.InterpType.BILINEAR))
        check(packed(got) == want, f"{case}: not the {f} x {f} box average, scaled by gdk-pixbuf")
        # And close to gdk-pixbuf's own scaling of the whole image where the
        # reduction leaves many pixels: a box at the right or bottom edge
        # may hold few columns or rows, which moves what the last pixels
        # show by up to one pixel of the reduced image.
        if width > 100:
            scaled_full = packed(full.scale_simple(asked_width, asked_height,
                                                   GdkPixbuf.InterpType.BILINEAR))
            difference = mean_difference(packed(got), scaled_full)
            largest = max(abs(x - y) for x, y in zip(packed(got), scaled_full))
            check(difference <= 2.5 and largest <= 12,
                  f"{case}: {difference:.2f} levels on average (at most {largest}) from the "
                  "whole image scaled")

    # The whole-file interface has no size to ask for: full size, as before.
    check(packed(GdkPixbuf.Pixbuf.new_from_file(path)) == packed(full), f"{name}: whole file")
    # gdk_pixbuf_new_from_file_at_size (aspect kept, within the box) takes
    # the same path.
    box = (max(1, width // 4), max(1, height // 4))
    at_size = GdkPixbuf.Pixbuf.new_from_file_at_size(path, *box)
    size = (at_size.get_width(), at_size.get_height())
    check(size[0] <= box[0] and size[1] <= box[1], f"{name}: new_from_file_at_size gave {size} for {box}")
    check(packed(at_size) == packed(load_at(path, *size)), f"{name}: new_from_file_at_size pixels")

# White at the largest reduction: a column of a box sums to 257 x 255, the
# most the loader's sums hold (asked for 1 x 3 of 3 x 600, 299 would do).
white = os.path.join(work, "at-size-white.ppm")
open(white, "wb").write(b"P6\n3 600\n255\n" + b"\xff" * (3 * 600 * 3))
for separations in (1, 3):
    path = os.path.join(work, f"at-size-white-{separations}.ct")
    subprocess.run([ctconv, "convert", "-q", "--separations", str(separations), white, path],
                   check=True)
    check(packed(load_at(path, 1, 3)) == b"\xff" * 9, f"white, {separations} separations, at 1 x 3")

# A file cut short by half its last line still loads at a reduced size,
# its last band averaged over what the module delivers for it.
rgb = next(path for kind, path in files if kind == "rgb" and path.endswith("67x45.ct"))
data = open(rgb, "rb").read()
cut = os.path.join(work, "at-size-cut.ct")
open(cut, "wb").write(data[:len(data) - 100])
full = GdkPixbuf.Pixbuf.new_from_file(cut)
_, _, average = box_average(full, 4)
check(packed(load_at(cut, 17, 12)) == average, "a file missing half its last line, reduced by 4")
# Bad input stays an error at any size.
open(cut, "wb").write(data[:2048 + 67 * 3 * 10])
try:
    load_at(cut, 10, 10)
    sys.exit("FAILED: a file missing most of its lines loaded at a reduced size")
except GLib.Error as error:
    check("truncated" in error.message, error.message)
print("GdkPixbuf at a requested size: box averages, gdk-pixbuf's scaling, errors as expected")
