#!/usr/bin/env python3
"""Two builds of the package timed in turn on the same operations, whole process.

    python bench/compare_builds.py PATH --after DIR --before DIR [--runs 5]
        [--operations replay_every1e9,final_book,book_effect]

Each run is one `bench/engine_workload.py OPERATION PATH --python-dir DIR`
process (interpreter start-up and import included); the builds go in turn
(after, before, after, ...) after one warm-up run each, and every figure is
the child's own accounting from `os.wait4`: wall seconds (a monotonic clock
around the child), CPU seconds (user + system) and the peak resident memory
(`ru_maxrss`). Prints a Markdown table: medians of each build, and the
median of the pairs' after/before ratios with their min and max.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

WORKLOAD = Path(__file__).with_name("engine_workload.py")


def one_run(operation: str, path: str, build: str) -> tuple[float, float, float]:
    """(wall s, cpu s, peak MiB) of one child."""
    started = time.monotonic()
    child = subprocess.Popen([sys.executable, str(WORKLOAD), operation, path, "--python-dir", build],
                             stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{operation} with {build} exited {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def spread(values: list[float]) -> str:
    return f"{statistics.median(values):.3f} ({min(values):.2f}-{max(values):.2f})"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--after", required=True)
    parser.add_argument("--before", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--operations", default="replay_every1e9,final_book,book_effect")
    args = parser.parse_args()
    print("| operation | after wall s | before wall s | wall ratio (min-max) | after CPU s | before CPU s "
          "| CPU ratio (min-max) | after peak MiB | before peak MiB |")
    print("|---|---:|---:|---|---:|---:|---|---:|---:|")
    for operation in args.operations.split(","):
        runs: dict[str, list[tuple[float, float, float]]] = {"after": [], "before": []}
        one_run(operation, args.path, args.after)
        one_run(operation, args.path, args.before)
        for _ in range(args.runs):
            runs["after"].append(one_run(operation, args.path, args.after))
            runs["before"].append(one_run(operation, args.path, args.before))
        after, before = runs["after"], runs["before"]
        wall_ratio = [a[0] / b[0] for a, b in zip(after, before)]
        cpu_ratio = [a[1] / b[1] for a, b in zip(after, before)]
        print(f"| {operation} | {statistics.median(a[0] for a in after):.3f} "
              f"| {statistics.median(b[0] for b in before):.3f} | {spread(wall_ratio)} "
              f"| {statistics.median(a[1] for a in after):.3f} | {statistics.median(b[1] for b in before):.3f} "
              f"| {spread(cpu_ratio)} | {statistics.median(a[2] for a in after):.0f} "
              f"| {statistics.median(b[2] for b in before):.0f} |", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
