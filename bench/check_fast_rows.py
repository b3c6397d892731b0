#!/usr/bin/env python3
"""Lists every fast row slower than its scalar row in bench_kernels' JSON.

bench_kernels names its per-form rows Row/<family>.<row>/<level>[/...], the
level being scalar or an instruction set. This reads the JSON it writes
(--benchmark_out=FILE --benchmark_out_format=json, any number of
repetitions), takes the median Mpix/s of each form, and prints each form
beside its row's scalar form. Every form slower than the scalar one is
listed at the end, marked "chosen" when it is the form this processor's
chain picks (the strongest level measured); the exit status is 1 when any
is listed.

    build/bench/bench/kernels/bench_kernels --benchmark_filter='^Row/' \\
        --benchmark_repetitions=5 --benchmark_out=rows.json --benchmark_out_format=json
    bench/check_fast_rows.py rows.json [--tolerance 0.03]
"""
import argparse
import json
import statistics
import sys
from collections import defaultdict

LEVELS = ["scalar", "sse2", "ssse3", "sse41", "avx2"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json_file")
    parser.add_argument("--tolerance", type=float, default=0.0,
                        help="list a form only when it is slower than scalar by more than this fraction")
    args = parser.parse_args()
    with open(args.json_file) as f:
        report = json.load(f)

    rates = defaultdict(list)  # (row, level) -> Mpix/s of each repetition
    for b in report.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or "Mpix/s" not in b:
            continue
        parts = b["name"].split("/")
        if len(parts) < 3 or parts[0] != "Row" or parts[2] not in LEVELS:
            continue
        rates[(parts[1], parts[2])].append(float(b["Mpix/s"]))
    if not rates:
        print("no Row/ benchmarks in %s" % args.json_file, file=sys.stderr)
        return 2

    rows = sorted({row for row, _ in rates})
    slower = []
    print("%-28s %-7s %10s %10s %7s" % ("row", "form", "Mpix/s", "scalar", "ratio"))
    for row in rows:
        if (row, "scalar") not in rates:
            print("%-28s has no scalar form measured" % row, file=sys.stderr)
            continue
        scalar = statistics.median(rates[(row, "scalar")])
        forms = [level for level in LEVELS if (row, level) in rates and level != "scalar"]
        for level in forms:
            rate = statistics.median(rates[(row, level)])
            ratio = rate / scalar
            print("%-28s %-7s %10.0f %10.0f %7.2f" % (row, level, rate, scalar, ratio))
            if ratio < 1.0 - args.tolerance:
                slower.append((row, level, ratio, level == forms[-1]))
    print()
    if not slower:
        print("no fast row is slower than its scalar row")
        return 0
    print("fast rows slower than their scalar rows:")
    for row, level, ratio, chosen in slower:
        print("  %s/%s: %.2f of scalar%s" % (row, level, ratio, " (chosen)" if chosen else ""))
    return 1


if __name__ == "__main__":
    sys.exit(main())
