"""64 Scitex CT files of 4000 x 3000 (32 RGB, 32 CMYK, random samples) to
TIFF: `ctconv convert -q -j N -f tif -o DIR` against ctkit.distributed on a
local Dask cluster of N worker processes of one thread each, for N = 1, 2,
4, 8, in one run. Prints the wall time and files per second of each, the
cluster's start (not counted in its batch), Dask's overhead per file (the
difference of the two batches' wall times over the files) and each side's
speed-up over its own N = 1; checks that both wrote the same bytes.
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

from ctkit import distributed as batches  # noqa: E402


def ct_file(path, separations, width, height):
    header = bytearray(2048)
    header[80:82] = b"CT"
    header[1024] = 1
    header[1025] = separations
    header[1026:1028] = b"\x00\x0f"
    header[1028:1056] = b"+1.00000000000+1.00000000000"
    header[1056:1068] = b"+%011d" % height
    header[1068:1080] = b"+%011d" % width
    with open(path, "wb") as stream:
        stream.write(header)
        stream.write(os.urandom(separations * width * height))


def digests(folder):
    result = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as stream:
            result[name] = hashlib.sha256(stream.read()).hexdigest()
    return result


def main():
    work = tempfile.mkdtemp(prefix="ctkit-dask-bench-")
    try:
        inputs = os.path.join(work, "in")
        os.mkdir(inputs)
        ct_file(os.path.join(work, "rgb.ct"), 3, 4000, 3000)
        ct_file(os.path.join(work, "cmyk.ct"), 4, 4000, 3000)
        for index in range(1, 33):
            shutil.copy(os.path.join(work, "rgb.ct"), os.path.join(inputs, f"rgb{index:02d}.ct"))
            shutil.copy(os.path.join(work, "cmyk.ct"), os.path.join(inputs, f"cmyk{index:02d}.ct"))
        names = sorted(os.path.join(inputs, name) for name in os.listdir(inputs))
        files = len(names)
        print(f"{files} files of 4000 x 3000 to TIFF; {os.cpu_count()} processors online, "
              f"{len(os.sched_getaffinity(0))} allowed")
        print("| N | ctconv -j N | files/s | local cluster of N | files/s | cluster start | "
              "Dask / ctconv | overhead per file | speed-up ctconv / Dask |")
        print("|---|---|---|---|---|---|---|---|---|")
        base = {}
        for count in COUNTS:
            out_ctconv = os.path.join(work, "ctconv")
            out_dask = os.path.join(work, "dask")
            for folder in (out_ctconv, out_dask):
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
            start = time.monotonic()
            subprocess.run([CTCONV, "convert", "-q", "-j", str(count), "-f", "tif", "-o",
                            out_ctconv] + names, check=True)
            ctconv_seconds = time.monotonic() - start

            start = time.monotonic()
            cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=logging.ERROR)
            client = Client(cluster)
            client.wait_for_workers(count)
            cluster_seconds = time.monotonic() - start
            start = time.monotonic()
            results = batches.convert_files(names, out_dask, "tif", client=client)
            dask_seconds = time.monotonic() - start
            client.close()
            cluster.close()
            failed = [result.message for result in results if not result.ok]
            if failed:
                raise SystemExit(f"the cluster's batch failed: {failed[:3]}")
            if digests(out_ctconv) != digests(out_dask):
                raise SystemExit("the cluster's outputs differ from ctconv's")
            base.setdefault("ctconv", ctconv_seconds)
            base.setdefault("dask", dask_seconds)
            overhead = (dask_seconds - ctconv_seconds) / files
            print(f"| {count} | {ctconv_seconds:.2f} s | {files / ctconv_seconds:.2f} | "
                  f"{dask_seconds:.2f} s | {files / dask_seconds:.2f} | {cluster_seconds:.2f} s | "
                  f"{dask_seconds / ctconv_seconds:.3f} | {overhead * 1000:+.1f} ms | "
                  f"{base['ctconv'] / ctconv_seconds:.2f} / {base['dask'] / dask_seconds:.2f} |",
                  flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
