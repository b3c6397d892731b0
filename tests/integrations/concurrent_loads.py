"""CMYK loads from eight threads through the Python package, from eight
through the gdk-pixbuf loader and from eight through the loader at half the
size, all in one process at once, each giving the rows one load alone gives.

    concurrent_loads.py WORK SAMPLE   (SAMPLE: a small CMYK Scitex CT file)
"""
import os
import sys
import threading

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import ctkit  # noqa: E402

THREADS = 8
ROUNDS = 3
work, sample = sys.argv[1], sys.argv[2]


def through_python(path):
    return ctkit.read(path, separations=False).pixels.tobytes()


def through_pixbuf(path, half=False):
    loader = GdkPixbuf.PixbufLoader.new_with_type("scitex-ct")
    if half:  # the loader reduces the image by 2 as the rows arrive
        loader.connect("size-prepared", lambda l, w, h: l.set_size((w + 1) // 2, (h + 1) // 2))
    with open(path, "rb") as data:
        loader.write(data.read())
    loader.close()
    pixbuf = loader.get_pixbuf()
    stride, row = pixbuf.get_rowstride(), pixbuf.get_width() * 3
    pixels = pixbuf.get_pixels()
    return b"".join(pixels[y * stride:y * stride + row] for y in range(pixbuf.get_height()))


def through_pixbuf_at_half(path):
    return through_pixbuf(path, half=True)


# The sample loads line by line: 24 loads, each converting on its own
# thread, create, run and release their conversions at once.
files = [sample]
expected = {path: through_python(path) for path in files}
for path in files:
    if through_pixbuf(path) != expected[path]:
        sys.exit(f"FAILED: {path}: the pixbuf differs from the Python package's pixels")
expected_half = {path: through_pixbuf_at_half(path) for path in files}

# Everyone starts at once; a party that never arrives fails the test
# instead of hanging it.
LOADS = ((through_python, "python", expected), (through_pixbuf, "pixbuf", expected),
         (through_pixbuf_at_half, "pixbuf at half the size", expected_half))
start = threading.Barrier(len(LOADS) * THREADS, timeout=300)
failures = []


def run(load, name, want, index):
    try:
        start.wait()
        for round_ in range(ROUNDS):
            path = files[(index + round_) % len(files)]
            if load(path) != want[path]:
                failures.append(f"{name} {index}: {os.path.basename(path)} differs")
    except Exception as error:  # reported below, never lost in the thread
        failures.append(f"{name} {index}: {type(error).__name__}: {error}")


threads = [threading.Thread(target=run, args=(load, name, want, i))
           for i in range(THREADS) for load, name, want in LOADS]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join(600)
if any(thread.is_alive() for thread in threads):
    sys.exit("FAILED: a load did not finish")
if failures:
    sys.exit("FAILED: " + "; ".join(failures))
print(f"{len(LOADS) * THREADS} threads, {ROUNDS} CMYK loads each: every load as one alone")
