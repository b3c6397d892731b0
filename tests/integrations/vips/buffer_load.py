"""Loads a file's bytes from memory through libvips itself (ctypes over
libvips.so.42, as bindings such as pyvips do: vips_image_new_from_buffer)
and writes the image to a file.
    buffer_load.py IN OUT
Prints the loader libvips chose; on failure prints libvips's error buffer
to stderr and exits 1."""
import ctypes
import sys

vips = ctypes.CDLL("libvips.so.42")
if vips.vips_init(b"buffer_load") != 0:
    sys.exit("vips_init failed")
vips.vips_foreign_find_load_buffer.restype = ctypes.c_char_p
vips.vips_foreign_find_load_buffer.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
vips.vips_image_new_from_buffer.restype = ctypes.c_void_p
vips.vips_image_new_from_buffer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                            ctypes.c_void_p]
vips.vips_image_write_to_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
vips.vips_error_buffer.restype = ctypes.c_char_p

data = open(sys.argv[1], "rb").read()
loader = vips.vips_foreign_find_load_buffer(data, len(data))
print(loader.decode() if loader else "none")
image = vips.vips_image_new_from_buffer(data, len(data), b"", None)
if not image or vips.vips_image_write_to_file(image, sys.argv[2].encode(), None) != 0:
    print(vips.vips_error_buffer().decode(), file=sys.stderr, end="")
    sys.exit(1)
