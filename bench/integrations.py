#!/usr/bin/env python3
"""The integrations on a 4000 x 3000 image, each beside the same client on a
PNG of the same image, in interleaved rounds (medians at the end):

  gdk-pixbuf-thumbnailer -s 256 of an RGB and of a CMYK Scitex CT file, and
  of PNGs of the same pixels (ctconv's RGB of the CMYK file), whole-process
  wall time;
  Pillow's Image.open(path).load() of the same four files, in this process;
  ctkit.read(path, separations=False) (fltLoad, CMYK converted to RGB) of
  eight small (500 x 400, loaded line by line) and of eight large
  (4000 x 3000, loaded with the module's line workers) CMYK files, by one
  thread in turn and by eight threads at once (each thread one file,
  started together), wall time of all eight.

The build is installed into a temporary prefix, so both clients use the
installed loader (through its loaders cache and a MIME database holding the
installed type) and the installed package. With BASE_BUILD_DIR, that build
is installed beside it and its loader thumbnails the CT files too, in the
same interleaved rounds. The load average is printed before and after.
Needs gdk-pixbuf-thumbnailer, update-mime-database, NumPy and Pillow. From
the project root:

  bench/integrations.py [BUILD_DIR] [ROUNDS] [BASE_BUILD_DIR]    (build/release, 7)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 4000, 3000


def photo_like(rng, channels, width=WIDTH, height=HEIGHT):
    """Smooth gradients with a little noise: compresses in a PNG about as a
    photograph does, unlike random bytes."""
    import numpy as np
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    planes = []
    for k in range(channels):
        wave = np.sin(x / (170.0 + 40 * k) + k) * np.cos(y / (230.0 - 30 * k))
        plane = 127.5 + 100.0 * wave + rng.normal(0.0, 6.0, size=(height, width))
        planes.append(np.clip(plane, 0, 255).astype(np.uint8))
    return np.stack(planes, axis=-1)


def install(build, prefix):
    """Installs `build` into `prefix`: its loaders cache."""
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return next(os.path.join(root, "loaders.cache") for root, _, files in os.walk(prefix)
                if "loaders.cache" in files)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    base = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="ctkit-bench-integrations-")
    print("load average: %.1f %.1f %.1f" % os.getloadavg())
    try:
        prefix = os.path.join(work, "prefix")
        cache = install(build, prefix)
        site = next(root for root, _, _ in os.walk(prefix) if root.endswith("python3/site-packages"))
        sys.path.insert(0, site)
        os.environ.pop("LD_LIBRARY_PATH", None)
        # gdk-pixbuf recognises files through the MIME database: the
        # installed type, in a database of this run's own.
        data = os.path.join(work, "data")
        os.makedirs(os.path.join(data, "mime", "packages"))
        shutil.copy(os.path.join(prefix, "share", "mime", "packages", "ctkit-scitex-ct.xml"),
                    os.path.join(data, "mime", "packages"))
        subprocess.run(["update-mime-database", os.path.join(data, "mime")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        environment = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache, XDG_DATA_HOME=data)
        base_environment = None
        if base is not None:
            base_cache = install(base, os.path.join(work, "base-prefix"))
            base_environment = dict(environment, GDK_PIXBUF_MODULE_FILE=base_cache)

        import numpy as np
        from PIL import Image
        import ctkit
        import ctkit.pillow  # noqa: F401  (registers the plugin)

        ctconv = os.path.join(prefix, "bin", "ctconv")
        rng = np.random.default_rng(2026)
        files = {}
        for kind, channels in (("rgb", 3), ("cmyk", 4)):
            ct = os.path.join(work, f"{kind}.ct")
            png = os.path.join(work, f"{kind}.png")
            ctkit.write(ct, photo_like(rng, channels), resolution=300)
            subprocess.run([ctconv, "convert", "-q", ct, png], check=True)
            files[f"{kind} CT"] = ct
            files[f"{kind} PNG"] = png

        def thumbnail(path, env=environment):
            out = os.path.join(work, "thumb.png")
            start = time.perf_counter()
            subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "256", path, out], check=True, env=env)
            elapsed = time.perf_counter() - start
            os.unlink(out)
            return elapsed

        def pillow(path):
            start = time.perf_counter()
            with Image.open(path) as image:
                image.load()
            return time.perf_counter() - start

        clients = {"gdk-pixbuf-thumbnailer -s 256": thumbnail, "Pillow open + load": pillow}
        if base_environment is not None:
            clients["gdk-pixbuf-thumbnailer -s 256, base build"] = (
                lambda path: thumbnail(path, base_environment))
        times = {(client, name): [] for client in clients for name in files}
        for name, path in files.items():  # once each into the page cache and the caches
            for measure in clients.values():
                measure(path)
        for _ in range(rounds):
            for client, measure in clients.items():
                for name, path in files.items():
                    times[(client, name)].append(measure(path))

        print(f"{WIDTH} x {HEIGHT}, medians of {rounds} interleaved rounds (ms); "
              f"file sizes: " + ", ".join(f"{name} {os.path.getsize(path) / 1e6:.1f} MB"
                                         for name, path in files.items()))
        print("| client | image | CT | PNG | CT / PNG |")
        print("|---|---|---|---|---|")
        for client in clients:
            for kind in ("rgb", "cmyk"):
                ct = statistics.median(times[(client, f"{kind} CT")]) * 1e3
                png = statistics.median(times[(client, f"{kind} PNG")]) * 1e3
                label = "RGB" if kind == "rgb" else "CMYK (PNG: its RGB)"
                print(f"| {client} | {label} | {ct:.0f} | {png:.0f} | {ct / png:.2f} |")

        threads_of_python(work, rng, rounds)
        print("load average: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


def threads_of_python(work, rng, rounds):
    """Eight CMYK files read by one thread in turn and by eight at once."""
    import threading
    import ctkit
    sets = {}
    for name, (width, height) in (("small", (500, 400)), ("large", (WIDTH, HEIGHT))):
        paths = []
        for k in range(8):
            path = os.path.join(work, f"{name}-{k}.ct")
            ctkit.write(path, photo_like(rng, 4, width, height), resolution=300)
            paths.append(path)
        sets[name] = (width, height, paths)

    def in_turn(paths):
        start = time.perf_counter()
        images = [ctkit.read(path, separations=False) for path in paths]
        return time.perf_counter() - start, images

    def at_once(paths):
        images = [None] * len(paths)
        ready = threading.Barrier(len(paths) + 1)

        def one(k):
            ready.wait()
            images[k] = ctkit.read(paths[k], separations=False)
        threads = [threading.Thread(target=one, args=(k,)) for k in range(len(paths))]
        for thread in threads:
            thread.start()
        ready.wait()
        start = time.perf_counter()
        for thread in threads:
            thread.join()
        return time.perf_counter() - start, images

    print()
    print(f"ctkit.read(separations=False) of eight CMYK files, medians of {rounds} "
          f"interleaved rounds (ms)")
    print("| files | one thread, in turn | eight threads at once | in turn / at once |")
    print("|---|---|---|---|")
    for name, (width, height, paths) in sets.items():
        in_turn(paths)  # once into the page cache and the kept grids
        turn, once = [], []
        for _ in range(rounds):
            elapsed, reference = in_turn(paths)
            turn.append(elapsed)
            elapsed, images = at_once(paths)
            once.append(elapsed)
            for mine, theirs in zip(images, reference):
                if mine.pixels.tobytes() != theirs.pixels.tobytes():
                    raise SystemExit(f"{name}: the threads read other pixels than one thread")
        t, o = statistics.median(turn) * 1e3, statistics.median(once) * 1e3
        print(f"| 8 x {width} x {height} | {t:.1f} | {o:.1f} | {t / o:.2f} |")


if __name__ == "__main__":
    main()
