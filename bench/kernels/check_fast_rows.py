#!/usr/bin/env python3
"""Lists every kernel whose chosen fast row is slower than its scalar row.

Runs bench_kernels on the kernels that have both a `/packed` row (the
processor's capability level) and a `/scalar` row (level 0), takes the median
pixel rate of each over a few repetitions, and prints the pairs side by side.
Exits 1 when some fast row is slower than its scalar row by more than the
tolerance, 0 otherwise.

    bench/kernels/check_fast_rows.py [BENCH_KERNELS] [--repetitions N] [--tolerance T]
"""
import argparse
import json
import subprocess
import sys


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", nargs="?", default="build/bench/bench/kernels/bench_kernels")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.3")
    parser.add_argument("--tolerance", type=float, default=0.05,
                        help="fraction by which a fast row may trail before it counts as slower")
    args = parser.parse_args()

    # The pairs only: a regular expression of the two suffixes.
    command = [args.bench, "--benchmark_filter=/(packed|scalar)",
               f"--benchmark_repetitions={args.repetitions}",
               f"--benchmark_min_time={args.min_time}",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    result = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    if not result.stdout.strip():
        print("bench_kernels ran no pair of rows", file=sys.stderr)
        return 2
    rates = {}
    for row in json.loads(result.stdout)["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        # "CmykToRgb/packed/manual_time": the kernel and the row's kind.
        parts = row["run_name"].split("/")
        rates["/".join(parts[:2])] = row["Mpix/s"]

    slower = []
    print(f"{'kernel':<20} {'fast Mpix/s':>12} {'scalar Mpix/s':>14} {'fast/scalar':>12}")
    for name in sorted(rates):
        if not name.endswith("/packed"):
            continue
        kernel = name[: -len("/packed")]
        scalar = rates.get(kernel + "/scalar")
        if scalar is None:
            continue
        fast = rates[name]
        ratio = fast / scalar
        mark = "  slower" if ratio < 1.0 - args.tolerance else ""
        print(f"{kernel:<20} {fast:>12.0f} {scalar:>14.0f} {ratio:>12.2f}{mark}")
        if mark:
            slower.append(kernel)
    if slower:
        print("fast rows slower than their scalar rows: " + ", ".join(slower))
        return 1
    print("no fast row is slower than its scalar row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
