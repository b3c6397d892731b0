"""The C libraries and their records, through ctypes.

libctkit (the filter module and colour engine) and libctkit_host (the host
kernel library: bitmaps, memory, the default file services) are found, in
this order, through CTKIT_LIBRARY (the path of libctkit), CTKIT_PREFIX (an
installed prefix), the package's own _native/lib (a wheel built by
`pip install ./python` bundles them there), the folders above this package
(an installed prefix holds the package in LIBDIR/python3/site-packages) and
the system's library path.
"""

import ctypes
import ctypes.util
import os

_NAME = "libctkit.so.0"
_HOST_NAME = "libctkit_host.so.0"


class HostBitmap(ctypes.Structure):
    pass


HostRowSource = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(HostBitmap), ctypes.c_void_p,
                                 ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p)

HostBitmap._fields_ = [
    ("size", ctypes.c_int32),
    ("width", ctypes.c_int32),
    ("height", ctypes.c_int32),
    ("bitsPerPixel", ctypes.c_int32),
    ("bytesPerLine", ctypes.c_int32),
    ("flags", ctypes.c_uint32),
    ("rowOrder", ctypes.c_int32),
    ("colorOrder", ctypes.c_int32),
    ("pixels", ctypes.c_void_p),
    ("rowSource", HostRowSource),
    ("rowSourceUser", ctypes.c_void_p),
    ("paletteEntries", ctypes.c_uint32),
]


# What the module makes of a file (ctkit/describe.h).
class FltDescription(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("size", "infoStatus", "loadStatus", "width", "height", "separations", "units",
                 "hasPhysicalSize")] + [
        ("physicalHeight", ctypes.c_double), ("physicalWidth", ctypes.c_double),
        ("xResolution", ctypes.c_int32), ("yResolution", ctypes.c_int32),
        ("heightField", ctypes.c_char * 16), ("widthField", ctypes.c_char * 16),
        ("name", ctypes.c_char * 84)] + [
        (name, ctypes.c_int32) for name in ("padded", "dataState", "linesPresent")] + [
        (name, ctypes.c_uint64) for name in ("fileSize", "dataBytes", "lineBytes", "promisedSize")]


FLT_DATA_COMPLETE = 0
FLT_DATA_LAST_LINE_SHORT = 1
FLT_DATA_TRUNCATED = 2
FLT_DATA_LINE_TOO_LARGE = 3


FltRowCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(HostBitmap),
                                  ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                  ctypes.c_ssize_t)


class FltLoadRecord(ctypes.Structure):
    _fields_ = [("fileName", ctypes.c_char_p), ("bitmap", ctypes.POINTER(HostBitmap)),
                ("reserved", ctypes.c_ssize_t), ("rowCallback", FltRowCallback),
                ("userValue", ctypes.c_ssize_t), ("hostContext", ctypes.c_void_p)]


_P = ctypes.POINTER


def _candidates():
    explicit = os.environ.get("CTKIT_LIBRARY")
    if explicit:
        yield explicit
        return
    prefix = os.environ.get("CTKIT_PREFIX")
    if prefix:
        for sub in ("lib", "lib64", os.path.join("lib", "x86_64-linux-gnu"),
                    os.path.join("lib", "aarch64-linux-gnu")):
            yield os.path.join(prefix, sub, _NAME)
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, "_native", "lib", _NAME)
    for _ in range(4):
        here = os.path.dirname(here)
        yield os.path.join(here, _NAME)
    found = ctypes.util.find_library("ctkit")
    if found:
        yield found


def _open():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            module = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path} ({error})")
            continue
        if not hasattr(module, "fltDescribe"):
            tried.append(f"{path} (too old: no fltDescribe)")
            continue
        # The host library lies beside the module (which links it).
        host_path = os.path.join(os.path.dirname(path), _HOST_NAME) if os.sep in path else _HOST_NAME
        try:
            host = ctypes.CDLL(host_path)
        except OSError:
            host = ctypes.CDLL(_HOST_NAME)
        return module, host
    raise ImportError("ctkit: cannot find libctkit (set CTKIT_LIBRARY to its path or CTKIT_PREFIX "
                      "to the installed prefix); tried: " + (", ".join(tried) or "nothing"))


module, host = _open()

host.HostInitBitmap.restype = ctypes.c_int32
host.HostInitBitmap.argtypes = [_P(HostBitmap), ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                ctypes.c_int32]
host.HostReleaseBitmap.restype = None
host.HostReleaseBitmap.argtypes = [_P(HostBitmap)]

module.fltDescribe.restype = ctypes.c_int32
module.fltDescribe.argtypes = [ctypes.c_char_p, _P(FltDescription)]
module.fltLoad.restype = ctypes.c_int32
module.fltLoad.argtypes = [_P(FltLoadRecord)]
module.ConvertDirect.restype = ctypes.c_int32
module.ConvertDirect.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]


# One row of width x separations interleaved bytes (ctkit/separations.h).
FltSeparationRowCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p,
                                            ctypes.c_int32)

FLT_SEPARATIONS_FILL_MISSING = 0x1


class FltSeparationLoadRecord(ctypes.Structure):
    _fields_ = [("fileName", ctypes.c_char_p), ("rowCallback", FltSeparationRowCallback),
                ("context", ctypes.c_void_p), ("flags", ctypes.c_int32)] + [
        (name, ctypes.c_int32) for name in
        ("width", "height", "separations", "xResolution", "yResolution")]


class FltSeparationSaveRecord(ctypes.Structure):
    _fields_ = [("fileName", ctypes.c_char_p), ("headerName", ctypes.c_char_p)] + [
        (name, ctypes.c_int32) for name in
        ("width", "height", "separations", "xResolution", "yResolution")] + [
        ("rowCallback", FltSeparationRowCallback), ("context", ctypes.c_void_p),
        ("flags", ctypes.c_int32)]


FLT_SEPARATIONS_PAD_ODD_WIDTHS = 0x2


module.fltLoadSeparations.restype = ctypes.c_int32
module.fltLoadSeparations.argtypes = [_P(FltSeparationLoadRecord)]
module.fltSaveSeparations.restype = ctypes.c_int32
module.fltSaveSeparations.argtypes = [_P(FltSeparationSaveRecord)]


# The host library's row sinks (ctkit/host.h): C row callbacks that store a
# load's rows in a caller's buffer, so that a load runs without Python code
# (and so without the interpreter lock) between its rows. An older host
# library lacks them; the package then takes rows with Python callbacks.
class HostRowSink(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("stride", ctypes.c_ssize_t),
                ("rowBytes", ctypes.c_int32), ("rowCount", ctypes.c_int32),
                ("options", ctypes.c_int32), ("nextRow", ctypes.c_int32),
                ("status", ctypes.c_int32), ("reserved", ctypes.c_int32)]


HOST_ROW_SINK_SWAP_24 = 0x1
HOST_ROW_SINK_BAD = 0x1


def _function_pointer(library, name, prototype):
    try:
        function = getattr(library, name)
    except AttributeError:
        return None
    return prototype(ctypes.cast(function, ctypes.c_void_p).value)


sink_load_row = _function_pointer(host, "HostRowSinkLoadRow", FltRowCallback)
sink_separation_row = _function_pointer(host, "HostRowSinkSeparationRow",
                                        FltSeparationRowCallback)


# HostReleaseBitmap called with the interpreter lock held: it frees at most
# the bitmap's storage, far less time than handing the lock to another
# thread and waiting to take it back.
release_bitmap = ctypes.PYFUNCTYPE(None, _P(HostBitmap))(
    ctypes.cast(host.HostReleaseBitmap, ctypes.c_void_p).value)
