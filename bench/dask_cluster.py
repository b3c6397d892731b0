"""64 Scitex CT files of 4000 x 3000 (32 RGB, 32 CMYK, random samples) to
TIFF: `ctconv convert -q -j N -f tif -o DIR` against ctkit.distributed on a
local Dask cluster of N worker processes of one thread each, for N = 1, 2,
4, 8, in one run; then the same with 300 files of 64 x 48, where what each
file costs beyond its conversion shows. Prints the wall time and files per
second of each, the cluster's start (not counted in its batch), Dask's
overhead per file (the difference of the two batches' wall times over the
files) and each side's speed-up over its own N = 1; checks that both wrote
the same bytes.
Run from the project root after building, with the system's Python (it
owns python3-distributed):

    taskset -c 2-14 /usr/bin/python3 bench/dask_cluster.py [BUILD_DIR] [COUNTS]

BUILD_DIR defaults to build/release, COUNTS to 1,2,4,8.
"""
import hashlib
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
COUNTS = [int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "1,2,4,8").split(",")]
CTCONV = os.path.join(BUILD, "tools", "ctconv", "ctconv")

# The package from this checkout over this build's libraries and ctconv;
# the cluster's worker processes inherit the same.
os.environ["CTKIT_LIBRARY"] = os.path.join(BUILD, "src", "libctkit.so.0")
os.environ["PATH"] = os.path.dirname(CTCONV) + os.pathsep + os.environ.get("PATH", "")
PACKAGE = os.path.join(os.path.dirname(HERE), "python")
os.environ["PYTHONPATH"] = PACKAGE + os.pathsep + os.environ.get("PYTHONPATH", "")
sys.path.insert(0, PACKAGE)

from distributed import Client, LocalCluster  # noqa: E402

import ctkit  # noqa: E402
from ctkit import distributed as batches  # noqa: E402


def ct_file(path, separations, width, height):
    """Random samples, written by the module."""
    pixels = ctkit.RawPixels(os.urandom(height * width * separations), (height, width, separations))
    ctkit.write(path, pixels)


def digests(folder):
    result = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as stream:
            result[name] = hashlib.sha256(stream.read()).hexdigest()
    return result


def run_ctconv(names, out, count):
    start = time.monotonic()
    subprocess.run([CTCONV, "convert", "-q", "-j", str(count), "-f", "tif", "-o", out] + names,
                   check=True)
    return time.monotonic() - start


def run_dask(names, out, count):
    """(the batch's seconds, the cluster's start in seconds)."""
    start = time.monotonic()
    cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=logging.ERROR)
    client = Client(cluster)
    client.wait_for_workers(count)
    started = time.monotonic()
    results = batches.convert_files(names, out, "tif", client=client)
    seconds = time.monotonic() - started
    client.close()
    cluster.close()
    failed = [result.message for result in results if not result.ok]
    if failed:
        raise SystemExit(f"the cluster's batch failed: {failed[:3]}")
    return seconds, started - start


def compare(names, work):
    """One table row per count. Each batch starts with an empty DIR, the
    other's outputs hashed and removed; the order alternates from one count
    to the next."""
    files = len(names)
    print("| N | ctconv -j N | files/s | local cluster of N | files/s | cluster start | "
          "Dask / ctconv | overhead per file | speed-up ctconv / Dask |")
    print("|---|---|---|---|---|---|---|---|---|")
    out = os.path.join(work, "out")
    base = {}
    for turn, count in enumerate(COUNTS):
        seconds, written = {}, {}
        for side in (("ctconv", "dask") if turn % 2 == 0 else ("dask", "ctconv")):
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            runner = run_ctconv if side == "ctconv" else run_dask
            seconds[side] = runner(names, out, count)
            written[side] = digests(out)
        shutil.rmtree(out, ignore_errors=True)
        if written["ctconv"] != written["dask"]:
            raise SystemExit("the cluster's outputs differ from ctconv's")
        ctconv_seconds = seconds["ctconv"]
        dask_seconds, cluster_seconds = seconds["dask"]
        base.setdefault("ctconv", ctconv_seconds)
        base.setdefault("dask", dask_seconds)
        overhead = (dask_seconds - ctconv_seconds) / files
        print(f"| {count} | {ctconv_seconds:.2f} s | {files / ctconv_seconds:.2f} | "
              f"{dask_seconds:.2f} s | {files / dask_seconds:.2f} | {cluster_seconds:.2f} s | "
              f"{dask_seconds / ctconv_seconds:.3f} | {overhead * 1000:+.1f} ms | "
              f"{base['ctconv'] / ctconv_seconds:.2f} / {base['dask'] / dask_seconds:.2f} |",
              flush=True)


def copies(work, folder, sources, count):
    """`count` copies of each (name, path) source in work/folder; their paths."""
    os.mkdir(os.path.join(work, folder))
    names = []
    for name, path in sources:
        for index in range(1, count + 1):
            names.append(os.path.join(work, folder, f"{name}{index:03d}.ct"))
            shutil.copy(path, names[-1])
    return sorted(names)


def main():
    work = tempfile.mkdtemp(prefix="ctkit-dask-bench-")
    try:
        ct_file(os.path.join(work, "rgb.ct"), 3, 4000, 3000)
        ct_file(os.path.join(work, "cmyk.ct"), 4, 4000, 3000)
        large = copies(work, "in", [("rgb", os.path.join(work, "rgb.ct")),
                                    ("cmyk", os.path.join(work, "cmyk.ct"))], 32)
        print(f"{len(large)} files of 4000 x 3000 to TIFF; {os.cpu_count()} processors online, "
              f"{len(os.sched_getaffinity(0))} allowed")
        compare(large, work)
        # Files of 64 x 48, where the conversion itself is a few milliseconds:
        # what each file costs beyond it.
        samples = os.path.join(os.path.dirname(HERE), "examples")
        small = copies(work, "small", [(kind, os.path.join(samples, f"sample-{kind}.ct"))
                                       for kind in ("grey", "rgb", "cmyk")], 100)
        print(f"\n{len(small)} files of 64 x 48 (the samples) to TIFF")
        compare(small, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
