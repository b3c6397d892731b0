"""Checks what the GIMP batch run of gimp_test.sh made: GIMP's PNG exports
of the Scitex CT files it opened against ctconv's PNGs of the same files,
the files it saved through the plug-in (as ctconv reads them) against
GIMP's own export of the same pixels, and the messages of the cases that
must fail.

    gimp_check.py WORK CTCONV BUILTIN_RGB_PROFILE NAMED_RGB_PROFILE
"""
import os
import subprocess
import sys

from PIL import Image

work, ctconv, builtin_rgb_path, named_rgb_path = sys.argv[1:]
out = os.path.join(work, "out")
with open(os.path.join(work, "gimp.log"), encoding="utf-8", errors="replace") as f:
    log = f.read()
with open(builtin_rgb_path, "rb") as f:
    builtin_rgb = f.read()
with open(named_rgb_path, "rb") as f:
    named_rgb = f.read()
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def dpi(image):
    return tuple(round(v) for v in image.info.get("dpi", (0, 0)))


def opened(path):
    if not check(os.path.exists(path), f"{path} was not written"):
        return None
    image = Image.open(path)
    image.load()
    return image


def same_image(name, got, want, want_dpi):
    if got is None or want is None:
        return
    check(got.mode == want.mode, f"{name}: mode {got.mode}, not {want.mode}")
    check(got.size == want.size, f"{name}: {got.size}, not {want.size}")
    check(got.tobytes() == want.tobytes(), f"{name}: the pixels differ")
    check(dpi(got) == want_dpi, f"{name}: {dpi(got)} pixels per inch, not {want_dpi}")


# Opening: GIMP's pixels, resolution and colour profile are ctconv's.
loads = [
    # GIMP's export, ctconv's PNG, the profile the image carries (cases.scm
    # checks that the others carry none)
    ("grey.png", "grey-ctconv.png", None),
    ("rgb.png", "rgb-ctconv.png", None),
    ("cmyk.png", "cmyk-ctconv.png", builtin_rgb),
    ("rgb-no-extension.png", "rgb-ctconv.png", None),  # found by the "CT" mark
    ("cmyk-asking.png", "cmyk-ctconv.png", builtin_rgb),  # interactive, no display
    ("cmyk-named.png", "cmyk-named-ctconv.png", named_rgb),  # the parasites' profiles
]
for gimp_png, ctconv_png, profile in loads:
    got = opened(os.path.join(out, gimp_png))
    want = opened(os.path.join(work, ctconv_png))
    same_image(gimp_png, got, want, dpi(want) if want else None)
    if got is not None and profile is not None:
        check(got.info.get("icc_profile") == profile,
              f"{gimp_png}: the image's colour profile is not the one converted into")


def ctconv_info(path):
    return subprocess.run([ctconv, "info", "-v", path], capture_output=True, text=True,
                          check=True).stdout


def ctconv_png(path):
    png = path + ".png"
    subprocess.run([ctconv, "convert", "-q", path, png], check=True)
    return opened(png)


# Saving: the composite without its alpha, odd widths padded, the image's
# resolution; the saved RGB file opens again in GIMP with the same pixels.
saves = [
    # the saved file, GIMP's export of the same pixels, kind, resolution
    ("rgb-saved.sct", "rgb-saved-reference.png", "3, RGB", (150, 300)),
    ("grey-saved.ct", "grey-saved-reference.png", "1, grey", (72, 72)),
]
for saved, reference, kind, resolution in saves:
    path = os.path.join(out, saved)
    want = opened(os.path.join(out, reference))
    if not check(os.path.exists(path), f"{saved} was not written") or want is None:
        continue
    info = ctconv_info(path)
    check(f"separations: {kind}" in info, f"{saved}: not {kind}:\n{info}")
    check("lines: padded" in info, f"{saved}: an odd width without pad bytes:\n{info}")
    check(f"{resolution[0]} x {resolution[1]} pixels per inch" in info,
          f"{saved}: not {resolution} pixels per inch:\n{info}")
    transparent = want.mode in ("RGBA", "LA") and want.getchannel("A").getextrema()[0] < 255
    alpha_message = f"'{path}': Scitex CT has no transparency; the alpha channel was dropped."
    check(transparent == (alpha_message in log),
          f"{saved}: the alpha message is {'missing' if transparent else 'given for an opaque image'}")
    opaque = want.convert("RGB" if kind == "3, RGB" else "L")
    same_image(saved, ctconv_png(path), opaque, resolution)
check(Image.open(os.path.join(out, "rgb-saved-reference.png")).mode == "RGBA",
      "the RGB save case has no transparency to drop")
same_image("rgb-saved.png (reopened)", opened(os.path.join(out, "rgb-saved.png")),
           Image.open(os.path.join(out, "rgb-saved-reference.png")).convert("RGB"), (150, 300))

# Failures: GIMP's message names the file and the status (or the system's
# reason); nothing is made.
errors = [
    ("truncated.png",
     f"Could not open '{work}/truncated.ct': the file is truncated, 15 of 48 lines present "
     "(status -7)"),
    ("source.png",
     f"Could not open '{work}/source.ct': not a Scitex CT file, or an unsupported number of "
     "separations (status -9)"),
    ("no-such-folder",
     f"Could not save '{out}/no-such-folder/rgb.ct': cannot create a file beside it: "
     "No such file or directory"),
    ("cmyk-wrong-profile.png",
     f"Could not use the CMYK profile '{named_rgb_path}': its colour space is 'RGB ', not CMYK"),
]
for output, message in errors:
    check(message in log, f"no message: {message}")
    check(not os.path.exists(os.path.join(out, output)), f"{output} was written")
leftovers = [name for name in os.listdir(out) if name.startswith(".")]
check(not leftovers, f"temporary files left behind: {leftovers}")

for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
