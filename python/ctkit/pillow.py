"""A Pillow plugin for Scitex CT images; importing this module registers it.

    import ctkit.pillow
    from PIL import Image
    Image.open("photo.ct")      # mode L, RGB or CMYK, info["dpi"]
    image.save("copy.sct")      # .ct and .sct are Scitex CT

Grey files open as L, RGB as RGB and CMYK as CMYK (Pillow's ink amounts,
C, M, Y, K); L, RGB and CMYK images are written as grey, RGB and CMYK files.
A file missing more than its last line does not load unless
ImageFile.LOAD_TRUNCATED_IMAGES is set (ctkit.read's fill_missing=True).
Saving writes 72 x 72 pixels per inch unless the image or dpi= gives a
resolution, and pads odd widths (pad=False writes them without).
"""

import contextlib
import os
import shutil
import tempfile

from PIL import Image, ImageFile

import ctkit

FORMAT = "SCT"
MIME = "image/x-scitex-ct"
_HEADER = 1028


def _looks_like_ct(header):
    """The bytes a reader checks first: "CT" at 80, units 0 or 1, one, three
    or four separations, a mask starting with 0."""
    return (len(header) >= _HEADER and header[80:82] == b"CT" and header[1024] in (0, 1)
            and header[1025] in (1, 3, 4) and header[1026] == 0)


class ScitexCtImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Scitex CT"

    def _open(self):
        header = self.fp.read(_HEADER)
        if not _looks_like_ct(header):
            raise SyntaxError("not a Scitex CT file")
        with self._readable_path() as path:
            described = ctkit.info(path)
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = described.mode  # Pillow 10.1 and later
        else:
            self.mode = described.mode
        self._size = (described.width, described.height)
        self.info["dpi"] = described.resolution
        self.tile = []
        self._ct_pending = True

    @contextlib.contextmanager
    def _readable_path(self):
        """A name the module can open: the file's own, or for a stream a
        temporary copy that lasts as long as the block (an image opened and
        never loaded leaves nothing behind)."""
        path = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else None
        if path and os.path.isfile(path):
            yield path
            return
        handle, copy = tempfile.mkstemp(prefix="ctkit-pillow-", suffix=".ct")
        try:
            with os.fdopen(handle, "wb") as out:
                self.fp.seek(0)
                shutil.copyfileobj(self.fp, out)
            yield copy
        finally:
            os.unlink(copy)

    def load(self):
        if getattr(self, "_ct_pending", False):
            with self._readable_path() as path:
                image = ctkit.read(path, separations=True,
                                   fill_missing=bool(ImageFile.LOAD_TRUNCATED_IMAGES))
            pixels = image.pixels
            data = pixels.data if isinstance(pixels, ctkit.RawPixels) else pixels.tobytes()
            self.im = Image.core.new(self.mode, self.size)
            self.frombytes(data)
            self._ct_pending = False
        return Image.Image.load(self)


def _save(image, fp, filename):
    if image.mode not in ("L", "RGB", "CMYK"):
        raise OSError(f"cannot write mode {image.mode} as Scitex CT")
    dpi = image.encoderinfo.get("dpi", image.info.get("dpi"))
    # (0, 0): opened from a header whose size gave none; write 72 x 72.
    resolution = None if dpi is None or tuple(dpi) == (0, 0) else (
        int(round(dpi[0])), int(round(dpi[1])))
    pixels = ctkit.RawPixels(image.tobytes(), (image.height, image.width,
                                               len(image.getbands())))
    handle, temporary = tempfile.mkstemp(prefix="ctkit-pillow-", suffix=".ct")
    os.close(handle)
    try:
        name = filename if isinstance(filename, (str, bytes)) else ""
        data, height, width, mode, _ = ctkit._as_bytes(pixels, image.mode)
        ctkit._write_file(temporary, name or "", data, height, width, mode,
                          ctkit._normal_resolution(resolution),
                          pad=bool(image.encoderinfo.get("pad", True)))
        with open(temporary, "rb") as written:
            shutil.copyfileobj(written, fp)
    finally:
        os.unlink(temporary)


Image.register_open(FORMAT, ScitexCtImageFile)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, [".ct", ".sct"])
Image.register_mime(FORMAT, MIME)
