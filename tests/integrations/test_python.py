"""The Python package and its Pillow plugin, over an installed ctkit.

CTKIT_CTCONV names the installed ctconv (the reference for decoded pixels)
and CTKIT_SAMPLES the folder of the bundled sample files.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest
from PIL import Image, ImageFile

import ctkit
import ctkit.pillow  # noqa: F401  (registers the plugin)

SAMPLES = os.environ["CTKIT_SAMPLES"]
CTCONV = os.environ["CTKIT_CTCONV"]


def sample(kind):
    return os.path.join(SAMPLES, f"sample-{kind}.ct")


def ctconv_pixels(path, tmp_path):
    """ctconv's decoding of `path`: the body of its PGM or PPM."""
    out = tmp_path / (os.path.basename(path) + ".pnm")
    subprocess.run([CTCONV, "convert", "-q", path, str(out)], check=True)
    data = out.read_bytes()
    magic, dims, maxval, body = data.split(b"\n", 3)
    width, height = map(int, dims.split())
    assert maxval == b"255"
    return body, (height, width) if magic == b"P5" else (height, width, 3)


def ct_bytes(separations, width, height, body, units=1, inches=(b"0001.00000000", b"0001.00000000")):
    """A Scitex CT file: header fields as a reader checks them, then `body`."""
    header = bytearray(2048)
    header[80:82] = b"CT"
    header[1024] = units
    header[1025] = separations
    header[1026:1028] = b"\x00\x07"
    header[1028:1042] = b"+" + inches[0]
    header[1042:1056] = b"+" + inches[1]
    header[1056:1068] = b"+%011d" % height
    header[1068:1080] = b"+%011d" % width
    return bytes(header) + body


# ---- Reading ----------------------------------------------------------------

@pytest.mark.parametrize("kind, mode", [("grey", "L"), ("rgb", "RGB"), ("cmyk", "RGB")])
def test_read_matches_ctconv_byte_for_byte(kind, mode, tmp_path):
    image = ctkit.read(sample(kind), separations=False)
    body, shape = ctconv_pixels(sample(kind), tmp_path)
    assert image.mode == mode
    assert image.resolution == (72, 72)
    assert image.pixels.dtype == np.uint8 and image.pixels.shape == shape
    assert image.pixels.tobytes() == body
    assert ctkit.info(sample(kind)) == ctkit.Info(64, 48, {"grey": "L", "rgb": "RGB", "cmyk": "CMYK"}[kind], (72, 72))


def stored_inks(path):
    """The ink amounts a CMYK file holds: each line's four planes, stored as
    255 minus the ink, interleaved as C, M, Y, K."""
    data = open(path, "rb").read()
    width, height = int(data[1068:1080]), int(data[1056:1068])
    planes = np.frombuffer(data[2048:2048 + 4 * width * height], np.uint8).reshape(height, 4, width)
    return (255 - planes).transpose(0, 2, 1)


def test_cmyk_reads_as_the_ink_amounts_the_file_holds():
    image = ctkit.read(sample("cmyk"))
    assert (image.mode, image.resolution, image.pixels.shape) == ("CMYK", (72, 72), (48, 64, 4))
    np.testing.assert_array_equal(image.pixels, stored_inks(sample("cmyk")))


def test_cmyk_with_its_last_line_cut_short_reads_the_rest_as_full_ink(tmp_path):
    inks = np.arange(1, 2 * 3 * 4 + 1, dtype=np.uint8).reshape(2, 3, 4)
    # Padded lines (a pad byte after each plane), the last one lacking its K
    # plane and the pad byte before it: 27 of 32 bytes.
    planes = np.pad((255 - inks).transpose(0, 2, 1), ((0, 0), (0, 0), (0, 1)), constant_values=0xAA)
    path = tmp_path / "short.ct"
    path.write_bytes(ct_bytes(4, 3, 2, planes.tobytes()[:27]))
    back = ctkit.read(str(path)).pixels
    expected = inks.copy()
    expected[1, :, 3] = 255
    np.testing.assert_array_equal(back, expected)


def test_padded_grey_file_with_odd_width_reads_as_unpadded(tmp_path):
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, 256, size=(5, 7), dtype=np.uint8)
    plain = tmp_path / "plain.ct"
    padded = tmp_path / "padded.ct"
    plain.write_bytes(ct_bytes(1, 7, 5, pixels.tobytes()))
    padded.write_bytes(ct_bytes(1, 7, 5, b"".join(row.tobytes() + b"\xAA" for row in pixels)))
    for path in (plain, padded):
        image = ctkit.read(str(path))
        assert image.mode == "L"
        np.testing.assert_array_equal(image.pixels, pixels)
        assert image.resolution == (7, 5)  # one inch each way


@pytest.mark.parametrize("kind, separations, shape", [
    ("rgb", True, b"(48, 64, 3)"), ("cmyk", True, b"(48, 64, 4)"), ("cmyk", False, b"(48, 64, 3)")])
def test_reading_without_numpy_gives_raw_pixels(kind, separations, shape, tmp_path):
    script = (
        "import sys; sys.modules['numpy'] = None\n"
        "import ctkit\n"
        f"image = ctkit.read({sample(kind)!r}, separations={separations})\n"
        "assert isinstance(image.pixels, ctkit.RawPixels), type(image.pixels)\n"
        "sys.stdout.buffer.write(repr(image.pixels.shape).encode() + b'\\n' + image.pixels.data)\n")
    result = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True)
    got_shape, data = result.stdout.split(b"\n", 1)
    assert got_shape == shape
    if kind == "cmyk" and separations:
        assert data == stored_inks(sample(kind)).tobytes()
    else:
        assert data == ctconv_pixels(sample(kind), tmp_path)[0]


@pytest.mark.parametrize("name, content, status, text", [
    ("text.ct", b"#include <stdio.h>\n" * 200, -9, "not a Scitex CT file"),
    ("short-header.ct", ct_bytes(3, 4, 4, b"")[:1060], -7, "short"),
    ("two-separations.ct", ct_bytes(2, 4, 4, bytes(32)), -9, "separations"),
    ("truncated.ct", ct_bytes(3, 100, 100, bytes(3 * 100 * 50)), -7, "truncated: 50 of 100 lines"),
    ("huge.ct", ct_bytes(4, 2147483647, 1, b""), -7, "truncated"),
    ("truncated-cmyk.ct", ct_bytes(4, 10, 10, bytes(4 * 10 * 8)), -7, "truncated: 8 of 10 lines"),
    ("huge-square.ct", ct_bytes(3, 100000, 100000, bytes(1000)), -7, "truncated"),
], ids=lambda value: value if isinstance(value, str) and value.endswith(".ct") else "")
@pytest.mark.parametrize("separations", [False, True])
def test_malformed_files_raise_with_file_and_status(name, content, status, text, separations,
                                                    tmp_path):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ctkit.CtkitError) as caught:
        ctkit.read(str(path), separations=separations)
    assert caught.value.status == status
    assert str(path) in str(caught.value) and f"(status {status})" in str(caught.value)
    assert text in str(caught.value)


def test_missing_file_raises_cannot_open(tmp_path):
    with pytest.raises(ctkit.CtkitError, match=r"cannot open the file \(status -10\)"):
        ctkit.info(str(tmp_path / "absent.ct"))


def eight_files(tmp_path):
    """Eight small files of other pixels each: CMYK, and one RGB and one grey."""
    rng = np.random.default_rng(25)
    shapes = [(40 + k, 56 + 3 * k, 4) for k in range(6)] + [(33, 47, 3), (21, 65)]
    paths = []
    for k, shape in enumerate(shapes):
        path = str(tmp_path / f"file-{k}.ct")
        ctkit.write(path, rng.integers(0, 256, size=shape, dtype=np.uint8))
        paths.append(path)
    return paths


@pytest.mark.parametrize("separations", [False, True])
def test_eight_threads_reading_at_once_give_what_one_thread_reads(separations, tmp_path):
    import threading
    paths = eight_files(tmp_path)
    alone = [ctkit.read(path, separations=separations).pixels for path in paths]
    together, errors = [None] * len(paths), []
    start = threading.Barrier(len(paths))

    def one(k):
        try:
            start.wait(timeout=60)
            together[k] = ctkit.read(paths[k], separations=separations).pixels
        except BaseException as error:  # reported below, on the test's thread
            errors.append(error)
    threads = [threading.Thread(target=one, args=(k,)) for k in range(len(paths))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for mine, theirs in zip(together, alone):
        assert mine.dtype == theirs.dtype and mine.shape == theirs.shape
        np.testing.assert_array_equal(mine, theirs)


@pytest.mark.parametrize("sinks", [True, False], ids=["row sinks", "Python row callbacks"])
def test_reads_store_every_byte_of_the_array_they_return(sinks, monkeypatch, tmp_path):
    """Reads store their rows in an array they do not clear first: given
    arrays full of another byte, each kind of file, odd widths, short last
    lines and filled missing lines read as they do into zeros."""
    from ctkit import _lib
    path, _, _ = cut_short(tmp_path, padded=True, channels=4, width=7, height=6, keep=3.5)
    files = [sample(kind) for kind in ("grey", "rgb", "cmyk")] + eight_files(tmp_path)[-3:]
    calls = [(f, s, False) for f in files for s in (False, True)] + [(str(path), s, True) for s in (False, True)]
    if not sinks:
        monkeypatch.setattr(_lib, "sink_load_row", None)
        monkeypatch.setattr(_lib, "sink_separation_row", None)
    numpy_empty = np.empty

    def filled(fill):
        def empty(shape, dtype):
            array = numpy_empty(shape, dtype)
            array.fill(fill)
            return array
        return empty

    def read_into(fill):
        monkeypatch.setattr(ctkit._np, "empty", filled(fill))
        try:
            return [ctkit.read(f, separations=s, fill_missing=m).pixels for f, s, m in calls]
        finally:
            monkeypatch.setattr(ctkit._np, "empty", numpy_empty)
    for into_zeros, into_other, (f, s, _) in zip(read_into(0), read_into(0xA5), calls):
        np.testing.assert_array_equal(into_other, into_zeros, err_msg=f"{f}, separations={s}")


def test_python_row_callbacks_of_an_older_host_library_read_the_same(monkeypatch, tmp_path):
    """Without the host library's row sinks the package takes rows with
    Python callbacks; both give the same arrays."""
    from ctkit import _lib
    paths = eight_files(tmp_path)[-3:] + [sample("cmyk")]
    assert _lib.sink_load_row is not None and _lib.sink_separation_row is not None
    with_sinks = [ctkit.read(path, separations=s).pixels for path in paths for s in (False, True)]
    monkeypatch.setattr(_lib, "sink_load_row", None)
    monkeypatch.setattr(_lib, "sink_separation_row", None)
    without = [ctkit.read(path, separations=s).pixels for path in paths for s in (False, True)]
    for mine, theirs in zip(without, with_sinks):
        assert mine.shape == theirs.shape
        np.testing.assert_array_equal(mine, theirs)


# ---- Writing -----------------------------------------------------------------

def stored_planes(pixels, mode, pad=False):
    """What a file holds for `pixels`: per line one plane per separation,
    CMYK as 255 minus the ink, each followed by a zero byte with `pad`."""
    planes = pixels.reshape(pixels.shape[0], pixels.shape[1], -1).transpose(0, 2, 1)
    planes = 255 - planes if mode == "CMYK" else planes
    if pad:
        planes = np.pad(planes, ((0, 0), (0, 0), (0, 1)), constant_values=0)
    return planes.tobytes()


@pytest.mark.parametrize("shape, mode", [((13, 17), "L"), ((13, 17, 3), "RGB"),
                                         ((13, 17, 4), "CMYK")])
@pytest.mark.parametrize("resolution", [(72, 72), (300, 150), (1, 1), (2400, 1200), None])
def test_round_trip_keeps_mode_pixels_and_resolution(shape, mode, resolution, tmp_path):
    rng = np.random.default_rng(3)
    pixels = rng.integers(0, 256, size=shape, dtype=np.uint8)
    path = tmp_path / "out.ct"
    ctkit.write(str(path), pixels, resolution=resolution)
    back = ctkit.read(str(path))
    assert back.mode == mode and ctkit.info(str(path)).mode == mode
    np.testing.assert_array_equal(back.pixels, pixels)
    data = path.read_bytes()
    assert back.resolution == (resolution or (72, 72)) and data[1024] == 1
    assert data[:80] == str(path).encode()[:80].ljust(80, b"\0")
    assert data[1025] == _CHANNELS[mode] and data[1027] == (1 << _CHANNELS[mode]) - 1
    assert data[2048:] == stored_planes(pixels, mode, pad=True)  # 17 wide: padded
    assert [p.name for p in tmp_path.iterdir()] == ["out.ct"]  # no temporary left


_CHANNELS = {"L": 1, "RGB": 3, "CMYK": 4}


def test_cmyk_file_rewritten_holds_the_same_bytes(tmp_path):
    path = tmp_path / "copy.ct"
    ctkit.write(str(path), ctkit.read(sample("cmyk")))
    original = open(sample("cmyk"), "rb").read()
    assert path.read_bytes()[2048:] == original[2048:2048 + 4 * 64 * 48]
    assert ctkit.info(str(path)) == ctkit.info(sample("cmyk"))


def test_image_without_a_resolution_is_written_at_72_ppi(tmp_path):
    source = tmp_path / "none.ct"
    source.write_bytes(ct_bytes(1, 3, 2, bytes(range(6)), inches=(b"0001000.00000", b"0001000.00000")))
    image = ctkit.read(str(source))
    assert image.resolution == (0, 0)
    for written, pixels in (("copy.ct", image), ("array.ct", image.pixels)):
        ctkit.write(str(tmp_path / written), pixels)
        back = ctkit.read(str(tmp_path / written))
        assert back.resolution == (72, 72)
        np.testing.assert_array_equal(back.pixels, image.pixels)


def test_written_file_reads_in_ctconv_and_keeps_an_images_resolution(tmp_path):
    image = ctkit.read(sample("rgb"))
    path = tmp_path / "copy.sct"
    ctkit.write(str(path), image)
    assert ctkit.info(str(path)).resolution == (72, 72)
    assert ctconv_pixels(str(path), tmp_path)[0] == image.pixels.tobytes()


@pytest.mark.parametrize("pixels, error", [
    (np.zeros((0, 5, 3), np.uint8), ValueError),
    (np.zeros((4, 5, 2), np.uint8), ValueError),
    (np.zeros((4, 5, 3), np.uint16), TypeError),
    ([1, 2, 3], TypeError),
])
def test_unwritable_pixels_are_refused_before_any_file(pixels, error, tmp_path):
    path = tmp_path / "out.ct"
    with pytest.raises(error):
        ctkit.write(str(path), pixels)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("resolution, text", [
    ((0, 5), "must be positive"),
    ((2 ** 32 + 72, 72), "below 2"),  # would wrap to 72 in 32 bits
    ((2147483647, 72), "cannot be stored"),
])
def test_failed_write_leaves_an_existing_file_alone(resolution, text, tmp_path):
    path = tmp_path / "keep.ct"
    path.write_bytes(b"precious")
    with pytest.raises(ValueError, match=text):
        ctkit.write(str(path), np.zeros((2, 1, 4), np.uint8), resolution=resolution)
    assert path.read_bytes() == b"precious"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.ct"]


def imagemagick():
    """Debian's ImageMagick (the test command installs it), or None."""
    for name in ("magick", "convert"):
        found = shutil.which(name, path="/usr/bin:/bin")
        if found:
            return found
    return None


@pytest.mark.parametrize("channels", [1, 3, 4])
@pytest.mark.parametrize("width", [1, 7, 8])
@pytest.mark.parametrize("pad", [True, False])
def test_odd_widths_are_padded_unless_asked_not(channels, width, pad, tmp_path):
    rng = np.random.default_rng(width * 10 + channels)
    shape = (5, width) if channels == 1 else (5, width, channels)
    pixels = rng.integers(0, 256, size=shape, dtype=np.uint8)
    mode = {1: "L", 3: "RGB", 4: "CMYK"}[channels]
    path = tmp_path / "odd.ct"
    ctkit.write(str(path), pixels, **({} if pad else {"pad": False}))
    padded = pad and width % 2 == 1
    assert path.read_bytes()[2048:] == stored_planes(pixels, mode, pad=padded)
    np.testing.assert_array_equal(ctkit.read(str(path)).pixels, pixels)
    if channels != 4:  # fltLoad, through ctconv
        assert ctconv_pixels(str(path), tmp_path)[0] == pixels.tobytes()
    if padded or width % 2 == 0:
        program = imagemagick()
        if program is None:
            pytest.skip("ImageMagick is not installed")
        fmt = {1: "gray", 3: "rgb", 4: "cmyk"}[channels]
        other = subprocess.run([program, f"sct:{path}", "-depth", "8", f"{fmt}:-"],
                               capture_output=True, check=True)
        assert other.stdout == pixels.tobytes()


def cut_short(tmp_path, padded, channels=3, width=41, height=12, keep=5.5):
    """A smooth image of `height` lines written with or without pad bytes and
    cut inside line `keep`: (path, pixels, whole lines kept)."""
    y, x = np.mgrid[0:height, 0:width]
    planes = np.stack([(128 + 60 * np.sin(x * 0.1 + c) + 50 * np.cos(y * 0.2 - c)) for c in range(channels)], 1)
    planes = planes.astype(np.uint8)  # line, separation, pixel: as the file stores them
    data = (np.pad(planes, ((0, 0), (0, 0), (0, 1))) if padded else planes).tobytes()
    line = len(data) // height
    path = tmp_path / ("padded.ct" if padded else "plain.ct")
    path.write_bytes(ct_bytes(channels, width, height, data[:int(line * keep)]))
    pixels = planes.transpose(0, 2, 1).reshape(height, width, channels)
    if channels == 4:
        pixels = 255 - pixels
    return path, pixels, int(keep)


@pytest.mark.parametrize("padded", [False, True])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_files_missing_lines_are_refused_unless_filled(padded, channels, tmp_path):
    path, pixels, kept = cut_short(tmp_path, padded, channels)
    pixels = pixels[..., 0] if channels == 1 else pixels
    with pytest.raises(ctkit.CtkitError, match=f"truncated: {kept} of 12 lines present"):
        ctkit.read(str(path))
    with pytest.raises(ctkit.CtkitError, match="truncated"):
        with Image.open(path) as image:
            image.load()
    filled = ctkit.read(str(path), fill_missing=True).pixels
    np.testing.assert_array_equal(filled[:kept], pixels[:kept])  # the lines it holds, as they are
    assert (filled[kept + 1:] == (255 if channels == 4 else 0)).all()  # black, or full ink
    if channels == 4:  # converted by fltLoad: the lines present are the whole file's
        whole = tmp_path / "whole.ct"
        ctkit.write(str(whole), ctkit.Image(pixels, "CMYK", (72, 72)))
        np.testing.assert_array_equal(ctkit.read(str(path), separations=False, fill_missing=True).pixels[:kept],
                                      ctkit.read(str(whole), separations=False).pixels[:kept])
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(path) as image:
            assert image.tobytes() == filled.tobytes()
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


# ---- Colour conversion ----------------------------------------------------------

def test_convert_colors_over_formula_spaces():
    rng = np.random.default_rng(11)
    rgb = rng.integers(0, 256, size=(6, 9, 3), dtype=np.uint8)
    np.testing.assert_array_equal(ctkit.convert_colors(rgb, "RGB", "BGR"), rgb[..., ::-1])
    np.testing.assert_array_equal(ctkit.convert_colors(rgb, "RGB", "CMY"), 255 - rgb)
    np.testing.assert_array_equal(ctkit.convert_colors(rgb.tobytes(), "RGB", "CMY"),
                                  (255 - rgb).tobytes())
    xyz = ctkit.convert_colors(rgb, "RGB", "XYZ")
    assert xyz.dtype == np.float64 and xyz.shape == (6, 9, 3)
    assert ctkit.convert_colors(rgb, "RGB", "CMYK").shape == (6, 9, 4)


def test_convert_colors_refuses_unknown_spaces_and_partial_pixels():
    with pytest.raises(ValueError, match="unknown colour space"):
        ctkit.convert_colors(b"\0\0\0", "RGB", "YUY2")
    with pytest.raises(ValueError, match="whole number"):
        ctkit.convert_colors(b"\0\0\0\0", "RGB", "HSV")


# ---- Pillow --------------------------------------------------------------------

@pytest.mark.parametrize("kind, mode", [("grey", "L"), ("rgb", "RGB")])
def test_pillow_opens_what_ctconv_decodes(kind, mode, tmp_path):
    with Image.open(sample(kind)) as image:
        assert (image.format, image.mode, image.size) == ("SCT", mode, (64, 48))
        assert image.info["dpi"] == (72, 72)
        assert image.tobytes() == ctconv_pixels(sample(kind), tmp_path)[0]
    with Image.open(io.BytesIO(open(sample(kind), "rb").read())) as streamed:
        assert streamed.tobytes() == ctconv_pixels(sample(kind), tmp_path)[0]


def test_pillow_opens_cmyk_as_the_ink_amounts_the_file_holds():
    inks = stored_inks(sample("cmyk")).tobytes()
    with Image.open(sample("cmyk")) as image:
        assert (image.format, image.mode, image.size) == ("SCT", "CMYK", (64, 48))
        assert image.info["dpi"] == (72, 72)
        assert image.tobytes() == inks
    with Image.open(io.BytesIO(open(sample("cmyk"), "rb").read())) as streamed:
        assert streamed.mode == "CMYK" and streamed.tobytes() == inks


@pytest.mark.parametrize("mode, channels", [("L", 1), ("RGB", 3), ("CMYK", 4)])
@pytest.mark.parametrize("suffix, dpi", [(".sct", (300, 300)), (".ct", (150, 75))])
def test_pillow_saves_each_mode_with_its_resolution(mode, channels, suffix, dpi, tmp_path):
    rng = np.random.default_rng(5)
    shape = (9, 11) if channels == 1 else (9, 11, channels)
    original = Image.fromarray(rng.integers(0, 256, size=shape, dtype=np.uint8), mode)
    path = tmp_path / ("out" + suffix)
    original.save(path, dpi=dpi)
    with Image.open(path) as back:
        assert back.mode == mode and back.info["dpi"] == dpi
        assert back.tobytes() == original.tobytes()
    assert path.read_bytes()[2048:] == stored_planes(np.asarray(original), mode, pad=True)
    buffer = io.BytesIO()
    original.save(buffer, format="SCT")
    assert buffer.getvalue()[:80] == bytes(80) and buffer.getvalue()[2048:] == path.read_bytes()[2048:]


def test_pillow_saves_72_ppi_without_a_resolution_and_pads_unless_asked_not(tmp_path):
    original = Image.fromarray(np.arange(5 * 7 * 3, dtype=np.uint8).reshape(5, 7, 3), "RGB")
    for pad, size in ((None, 2048 + 5 * 3 * 8), (False, 2048 + 5 * 3 * 7)):
        path = tmp_path / f"pad-{pad}.ct"
        original.save(path, **({} if pad is None else {"pad": pad}))
        assert os.path.getsize(path) == size
        with Image.open(path) as back:
            assert back.info["dpi"] == (72, 72) and back.tobytes() == original.tobytes()


def test_pillow_refuses_modes_it_cannot_write(tmp_path):
    path = tmp_path / "out.ct"
    with pytest.raises(OSError, match="cannot write mode P"):
        Image.new("P", (3, 2)).save(path)


def test_pillow_malformed_scitex_file_raises_with_status(tmp_path):
    path = tmp_path / "bad.ct"
    path.write_bytes(ct_bytes(3, 4, 4, bytes(48), inches=(b"000000000.000", b"0001.00000000")))
    with pytest.raises(ctkit.CtkitError, match=r"bad\.ct: .*\(status -9\)"):
        Image.open(path)
    with pytest.raises(ctkit.CtkitError, match=r"\(status -9\)"):
        Image.open(io.BytesIO(path.read_bytes()))


def test_pillow_streams_leave_no_temporary_copy():
    """The module reads by name, so a stream is copied to a temporary file:
    it must go whether the image loads, is never loaded, or fails."""
    def copies():
        return {n for n in os.listdir(tempfile.gettempdir()) if n.startswith("ctkit-pillow-")}
    before = copies()
    good = open(sample("cmyk"), "rb").read()
    with Image.open(io.BytesIO(good)) as image:
        image.load()
    with Image.open(io.BytesIO(good)):
        pass
    with pytest.raises(ctkit.CtkitError):
        Image.open(io.BytesIO(ct_bytes(3, 4, 4, bytes(48), inches=(b"000000000.000", b"0001.00000000"))))
    with Image.open(io.BytesIO(good[:2048 + 64 * 4 * 10])) as cut:  # 10 of 48 lines
        with pytest.raises(ctkit.CtkitError, match="truncated"):
            cut.load()
    assert copies() - before == set()


def test_pillow_still_opens_other_formats(tmp_path):
    path = tmp_path / "x.png"
    Image.new("RGB", (2, 2), (1, 2, 3)).save(path)
    with Image.open(path) as image:
        assert image.format == "PNG"
    text = tmp_path / "x.ct"
    text.write_text("#include <stdio.h>\n" * 100)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(text)
