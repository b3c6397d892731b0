"""Scitex CT images in Python, through the ctkit C libraries.

    info(path)                      -> Info (size, mode, resolution)
    read(path, separations=True, fill_missing=False)
                                    -> Image (pixels, mode, resolution)
    write(path, image, resolution=, pad=True)
                                    writes a grey, RGB or CMYK file
    convert_colors(pixels, source, destination) over the formula colour spaces

Pixels are NumPy arrays (height x width for L, height x width x 3 for RGB,
x 4 for CMYK) when NumPy is installed, otherwise RawPixels (bytes and shape).
Failures raise CtkitError, which names the file and the module's status.
Importing ctkit.pillow registers the Pillow plugin.
"""

import ctypes
import os
import tempfile
from dataclasses import dataclass
from typing import Tuple

from . import _lib

try:
    import numpy as _np
except ImportError:  # pragma: no cover - exercised where NumPy is absent
    _np = None

__all__ = ["CtkitError", "Info", "Image", "RawPixels", "info", "read", "write",
           "convert_colors", "COLOR_SPACES"]

# Statuses of the filter module and the colour engine.
_MESSAGES = {
    -1: "out of memory",
    -3: "the colour engine is out of memory",
    -7: "the file is short or its header is malformed",
    -9: "not a Scitex CT file, or an unsupported number of separations",
    -10: "cannot open the file",
    -13: "invalid argument",
    -14: "cannot create the file",
    -16: "the bitmap to save is not 24 bits per pixel",
    -60: "memory that cannot be read or written",
    -785: "colour space, or pair of colour spaces, not supported",
    -786: "no conversion method applies",
    -787: "an ICC profile cannot be opened",
    -788: "an ICC profile is unusable",
    1813: "the colour profiles for CMYK files are missing",
    1814: "the colour profiles for CMYK files are missing",
}


class CtkitError(OSError):
    """A failure of the ctkit libraries: `filename`, `status` and the message."""

    def __init__(self, filename, status, message=None):
        text = message or _MESSAGES.get(status, "failed")
        self.message = f"{os.fsdecode(filename)}: {text} (status {status})"
        super().__init__(self.message)
        self.status = status
        self.filename = filename

    def __str__(self):
        return self.message


@dataclass(frozen=True)
class Info:
    width: int
    height: int
    mode: str                  # "L", "RGB" or "CMYK": the file's separations
    resolution: Tuple[int, int]  # pixels per inch, horizontal and vertical


@dataclass(frozen=True)
class RawPixels:
    """Pixels without NumPy: rows one after another, channels interleaved."""
    data: bytes
    shape: Tuple[int, ...]


@dataclass(frozen=True)
class Image:
    pixels: object             # numpy.ndarray or RawPixels
    mode: str                  # "L", "RGB" or "CMYK"
    resolution: Tuple[int, int]


_MODES = {1: "L", 3: "RGB", 4: "CMYK"}
_CHANNELS = {"L": 1, "RGB": 3, "CMYK": 4}


_INT32_MAX = 0x7FFFFFFF


def _description(path):
    """The module's description of the file; CtkitError with fltInfo's
    status when fltInfo refuses it."""
    record = _lib.FltDescription()
    record.size = ctypes.sizeof(record)
    status = _lib.module.fltDescribe(os.fsencode(path), ctypes.byref(record))
    if status == 1:
        status = record.infoStatus
    if status != 1:
        raise CtkitError(path, status)
    return record


def _info_of(described):
    # fltInfo accepts one, three or four separations only.
    return Info(described.width, described.height, _MODES[described.separations],
                (described.xResolution, described.yResolution))


def info(path):
    """The size, mode and resolution of a Scitex CT file."""
    return _info_of(_description(path))


def _refuse_truncated(path, described, fill_missing):
    """Refuses a file whose one line is larger than all its pixel data (the
    image, and the module's line buffers, would be larger than anything the
    file can fill), and unless `fill_missing` one that lacks more than its
    last line: the module's verdict, in the lines of the layout it reads."""
    if described.height <= 0 or described.width <= 0:
        return
    if described.dataState == _lib.FLT_DATA_LINE_TOO_LARGE or (
            described.dataState == _lib.FLT_DATA_TRUNCATED and not fill_missing):
        raise CtkitError(path, -7, f"truncated: {described.linesPresent} of {described.height} "
                                   "lines present")


def _empty_pixels(height, width, channels):
    """The array a load stores its rows in, and its address. A load hands
    back its array only once every row has been stored in it, so the array
    starts unfilled: zeroing it would cost the time of writing it again,
    with the interpreter lock held."""
    shape = (height, width) if channels == 1 else (height, width, channels)
    if _np is not None:
        array = _np.empty(shape, dtype=_np.uint8)
        return array, array.ctypes.data
    buffer = bytearray(height * width * channels)
    address = ctypes.addressof((ctypes.c_char * len(buffer)).from_buffer(buffer)) if buffer else 0
    return (buffer, shape), address


def _load_rgb(path, described):
    """A CMYK file's rows converted to R, G, B by fltLoad (it hands B, G, R)."""
    width, height = described.width, described.height
    channels = 3
    pixels, address = _empty_pixels(height, width, channels)
    stride = width * channels
    if _lib.sink_load_row is not None:
        # The host library's sink stores the rows, R and B swapped, with the
        # interpreter lock released for the whole load.
        sink = _row_sink(address, stride, height, _lib.HOST_ROW_SINK_SWAP_24)
        callback, context = _lib.sink_load_row, ctypes.addressof(sink)
        state = None
    else:
        sink, state = None, {"next": 0, "bad": False}

        def on_row(context, bitmap, row, flags, index, count, user):
            try:
                if state["bad"] or index != state["next"] or index >= height:
                    state["bad"] = True
                else:
                    ctypes.memmove(address + index * stride, row, stride)
                    state["next"] += 1
            except BaseException:  # never let an exception cross the C boundary
                state["bad"] = True
            return 1

        callback, context = _lib.FltRowCallback(on_row), None
    bitmap = _lib.HostBitmap()
    bitmap.size = ctypes.sizeof(bitmap)
    record = _lib.FltLoadRecord(os.fsencode(path), ctypes.pointer(bitmap), 0, callback, 0, context)
    status = _lib.module.fltLoad(ctypes.byref(record))
    _lib.release_bitmap(ctypes.byref(bitmap))
    if status != 1:
        raise CtkitError(path, status)
    delivered, bad = _outcome(sink, state)
    if bad or delivered != height:
        raise CtkitError(path, -7, f"{delivered} of {height} rows delivered")
    if sink is not None:
        if _np is None:
            buffer, shape = pixels
            pixels = RawPixels(bytes(buffer), shape)
    elif _np is not None:
        pixels = _np.ascontiguousarray(pixels[..., ::-1])
    else:
        buffer, shape = pixels
        buffer[0::3], buffer[2::3] = buffer[2::3], buffer[0::3]
        pixels = RawPixels(bytes(buffer), shape)
    return pixels


def _row_sink(address, stride, height, options=0):
    return _lib.HostRowSink(address, stride, stride, height, options)


def _outcome(sink, state):
    """(rows delivered, whether one was refused) of a sink or a Python callback's state."""
    if sink is not None:
        return sink.nextRow, bool(sink.status & _lib.HOST_ROW_SINK_BAD)
    return state["next"], state["bad"]


def _load_separations(path, described):
    """Rows through fltLoadSeparations, as stored: grey levels, R, G, B, or
    C, M, Y, K ink amounts. A last line cut short reads with the missing
    bytes as zero bytes of the file (black, or full ink), the way fltLoad
    reads a short line."""
    width, height = described.width, described.height
    channels = _CHANNELS[described.mode]
    pixels, address = _empty_pixels(height, width, channels)
    stride = width * channels
    if _lib.sink_separation_row is not None:
        sink, state = _row_sink(address, stride, height), None
        callback, context = _lib.sink_separation_row, ctypes.addressof(sink)
    else:
        sink, state = None, {"next": 0, "bad": False}

        def on_row(context, row, index):
            try:
                if index != state["next"] or index >= height:
                    state["bad"] = True
                    return 0
                ctypes.memmove(address + index * stride, row, stride)
                state["next"] += 1
                return 1
            except BaseException:  # never let an exception cross the C boundary
                state["bad"] = True
                return 0

        callback, context = _lib.FltSeparationRowCallback(on_row), None
    record = _lib.FltSeparationLoadRecord(os.fsencode(path), callback, context,
                                          _lib.FLT_SEPARATIONS_FILL_MISSING)
    status = _lib.module.fltLoadSeparations(ctypes.byref(record))
    delivered, bad = _outcome(sink, state)
    if bad:
        raise CtkitError(path, -7, f"row {delivered} of {height} arrived out of order")
    if status != 1:
        raise CtkitError(path, status)
    if ((record.width, record.height, record.separations) != (width, height, channels)
            or delivered != height):
        raise CtkitError(path, -7, f"{delivered} of {height} rows delivered")
    if _np is None:
        buffer, shape = pixels
        pixels = RawPixels(bytes(buffer), shape)
    return pixels


def read(path, separations=True, fill_missing=False):
    """Reads a Scitex CT file into an Image.

    With separations=True, grey files give mode L, RGB files RGB and CMYK
    files CMYK (ink amounts, 0 = no ink). With separations=False CMYK files
    are converted to RGB by the module (its built-in profiles).

    A file missing more than its last line raises CtkitError unless
    fill_missing=True, which reads the lines the file holds as they are and
    fills the rest as a short last line is filled (zero bytes of the file:
    black, or full ink; converted CMYK repeats the last line read).
    """
    record = _description(path)
    _refuse_truncated(path, record, fill_missing)
    described = _info_of(record)
    if described.mode == "CMYK" and not separations:
        return Image(_load_rgb(path, described), "RGB", described.resolution)
    return Image(_load_separations(path, described), described.mode, described.resolution)


def _as_bytes(image, mode):
    """(bytes, height, width, mode, resolution) of what write() was given."""
    resolution = None
    if isinstance(image, Image):
        resolution = image.resolution
        mode = mode or image.mode
        image = image.pixels
    if isinstance(image, RawPixels):
        shape, data = tuple(image.shape), bytes(image.data)
    elif _np is not None and isinstance(image, _np.ndarray):
        if image.dtype != _np.uint8:
            raise TypeError("ctkit.write: pixels must be 8-bit (numpy.uint8)")
        shape, data = image.shape, _np.ascontiguousarray(image).tobytes()
    else:
        raise TypeError("ctkit.write: give a numpy array, a ctkit.Image or ctkit.RawPixels")
    if len(shape) == 2:
        shape = (shape[0], shape[1], 1)
    if len(shape) != 3 or shape[2] not in (1, 3, 4):
        raise ValueError(f"ctkit.write: pixels of shape {shape}: want (h, w), (h, w, 3) or (h, w, 4)")
    channels_mode = {1: "L", 3: "RGB", 4: "CMYK"}[shape[2]]
    mode = mode or channels_mode
    if _CHANNELS.get(mode) != shape[2]:
        raise ValueError(f"ctkit.write: mode {mode} does not fit pixels of shape {shape}")
    if len(data) != shape[0] * shape[1] * shape[2]:
        raise ValueError("ctkit.write: the pixel data does not fill its shape")
    return data, shape[0], shape[1], mode, resolution


def _normal_resolution(resolution):
    if resolution is None:
        return None
    if isinstance(resolution, (int, float)):
        resolution = (resolution, resolution)
    x, y = (int(round(value)) for value in resolution)
    if not (0 < x <= _INT32_MAX and 0 < y <= _INT32_MAX):
        raise ValueError(f"ctkit.write: resolution {resolution} must be positive and below 2^31")
    return x, y


# What a host writes for an image without a resolution.
DEFAULT_RESOLUTION = (72, 72)


def _write_file(path, name, data, height, width, mode, resolution, pad=True):
    """Writes the file at `path` with fltSaveSeparations; `name` goes into
    the header's name field, `resolution` (72 x 72 when None) into its size
    fields; with `pad` an odd width gets a pad byte after each separation."""
    if width <= 0 or height <= 0:
        raise ValueError(f"ctkit.write: an image of {width} x {height} is empty")
    if width > _INT32_MAX or height > _INT32_MAX:
        raise ValueError(f"ctkit.write: an image of {width} x {height} is too large")
    channels = _CHANNELS[mode]
    stride = width * channels
    source = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
    state = {"bad": False}

    def fill_row(context, row, index):
        try:
            if index < 0 or index >= height:
                state["bad"] = True
                return 0
            ctypes.memmove(row, source + index * stride, stride)
            return 1
        except BaseException:  # never let an exception cross the C boundary
            state["bad"] = True
            return 0

    if resolution is None:
        resolution = DEFAULT_RESOLUTION
    x, y = resolution
    callback = _lib.FltSeparationRowCallback(fill_row)
    record = _lib.FltSeparationSaveRecord(os.fsencode(path), os.fsencode(name), width, height,
                                          channels, x, y, callback, None,
                                          _lib.FLT_SEPARATIONS_PAD_ODD_WIDTHS if pad else 0)
    status = _lib.module.fltSaveSeparations(ctypes.byref(record))
    if state["bad"]:
        raise CtkitError(name, -13, "the module asked for rows it should not")
    if status == -13:
        # Everything else the call checks has been checked above.
        raise ValueError(f"ctkit.write: a resolution of {x} x {y} pixels per inch cannot be "
                         "stored in a Scitex CT header")
    if status != 1:
        raise CtkitError(name, status)
    written = info(path)
    if (written.width, written.height, written.mode, written.resolution) != (
            width, height, mode, resolution):
        raise CtkitError(name, -7, "the header written does not read back")


def write(path, image, resolution=None, mode=None, pad=True):
    """Writes pixels (a numpy array, an Image or RawPixels) as a Scitex CT file.

    `resolution` is pixels per inch (one number or x, y); by default an
    Image's own, else 72 x 72. An image of odd width gets a pad byte after
    each separation's run, the form other readers expect; pad=False writes
    it without. The file appears whole or not at all: it is written beside
    `path` and renamed into place.
    """
    data, height, width, mode, own_resolution = _as_bytes(image, mode)
    if resolution is None and own_resolution != (0, 0):
        # (0, 0): read from a header whose size gave none; write 72 x 72.
        resolution = own_resolution
    resolution = _normal_resolution(resolution)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".ctkit-", suffix=".part")
    os.close(handle)
    try:
        _write_file(temporary, path, data, height, width, mode, resolution, pad)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


# ---- Formula colour spaces -------------------------------------------------

# Name -> (ColorSpaceId, bytes per pixel, sample type).
COLOR_SPACES = {
    "RGB": (0, 3, "u1"), "YUV": (1, 3, "u1"), "CMYK": (2, 4, "u1"), "HSV": (3, 3, "u1"),
    "HLS": (4, 3, "u1"), "YIQ": (5, 3, "u1"), "CMY": (6, 3, "u1"), "Lab": (7, 3, "u1"),
    "XYZ": (8, 24, "f8"), "YCCK": (11, 4, "u1"), "BGR": (12, 3, "u1"), "YCbCr": (15, 3, "u1"),
    "HSI": (128, 3, "u1"),
}


def convert_colors(pixels, source, destination):
    """Converts pixels between formula colour spaces with ConvertDirect.

    `pixels` is a numpy array whose last axis holds one pixel (3 or 4 bytes,
    or 3 doubles for XYZ), or bytes/bytearray of whole pixels. Returns the
    same kind: an array of the destination's channels, or bytes.
    """
    try:
        source_id, source_bytes, _ = COLOR_SPACES[source]
        destination_id, destination_bytes, destination_type = COLOR_SPACES[destination]
    except KeyError as error:
        raise ValueError(f"convert_colors: unknown colour space {error.args[0]!r}; "
                         f"known: {', '.join(COLOR_SPACES)}") from None
    if _np is not None and isinstance(pixels, _np.ndarray):
        want = _np.float64 if source == "XYZ" else _np.uint8
        flat = _np.ascontiguousarray(pixels, dtype=want)
        data = flat.tobytes()
        leading = flat.shape[:-1] if flat.ndim > 1 else ()
    else:
        data = bytes(pixels)
        leading = None
    if len(data) == 0 or len(data) % source_bytes:
        raise ValueError(f"convert_colors: {len(data)} bytes are no whole number of {source} pixels")
    count = len(data) // source_bytes
    if count > 0x7FFFFFFF:
        raise ValueError("convert_colors: too many pixels for one call")
    source_buffer = ctypes.create_string_buffer(data, len(data))
    destination_buffer = ctypes.create_string_buffer(count * destination_bytes)
    status = _lib.module.ConvertDirect(source_id, destination_id, source_buffer,
                                       destination_buffer, count, 1, 0, 0)
    if status != 1:
        raise CtkitError(f"{source} to {destination}", status)
    result = destination_buffer.raw
    if leading is None:
        return result
    channels = 3 if destination == "XYZ" else destination_bytes
    array = _np.frombuffer(result, dtype=_np.dtype(destination_type)).copy()
    return array.reshape(tuple(leading) + (channels,))
