#!/usr/bin/env python3
"""Two builds of the package timed in turn on the same operations, whole process.

    python bench/compare_builds.py FILE [FILE ...]
        --after PYTHON [PYTHONPATH] --before PYTHON [PYTHONPATH]
        [--runs 7] [--operations compute_backtest,check,...] [--out TABLE.md]

A side is an interpreter and, optionally, the PYTHONPATH that puts its build
of tessaline first (`--before python3 /work/before-py`; `--after
.venv/bin/python` for the package installed in that environment). The
operations each file gets follow its kind, unless --operations narrows them:

- a plain header-mapped file: compute_backtest, compute_variables, replay
  with eight names and with seven (no volumeImbalance), replay(["midPrice"],
  levels=10), replay(every=100), check;
- a compressed one (.gz, .zst): compute_backtest, replay with eight names, check;
- a positional file (named difference_depth_..., depth_snapshot_...,
  trade_...): compute_final_depth_snapshot.

Each run is one `bench/engine_workload.py OPERATION FILE` process
(interpreter start-up and import included); after one warm-up run of each
side, the sides go in pairs whose order alternates (after then before, then
before then after, ...) so that a drift of the machine's load falls on both.
Every figure is the child's own accounting from `os.wait4`: wall seconds (a
monotonic clock around the child), CPU seconds (user + system) and peak
resident memory (`ru_maxrss`).

The table (printed, and written to --out) gives for each operation and file
the medians of both sides, the median of the pairs' after/before ratios with
their min and max, and a verdict. The spread of a side is half the range of
its runs over their median; the allowance is the larger of 5 % and the
larger side's spread. A row is "same" when the after median lies within the
allowance of the before median for wall and CPU alike, "SLOWER" when either
lies above it, "faster" when both lie below.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

WORKLOAD = Path(__file__).with_name("engine_workload.py")
ALLOWANCE = 0.05

HEADER_OPERATIONS = ["compute_backtest", "compute_variables", "replay_eight", "replay_seven",
                     "replay_levels10", "replay_every100", "check"]
COMPRESSED_OPERATIONS = ["compute_backtest", "replay_eight", "check"]
POSITIONAL_OPERATIONS = ["compute_final_depth_snapshot"]
POSITIONAL_PREFIXES = ("difference_depth_", "depth_snapshot_", "trade_")

LABELS = {
    "compute_backtest": "compute_backtest",
    "compute_variables": "compute_variables (8 names)",
    "replay_eight": "replay, eight names",
    "replay_seven": "replay, seven names",
    "replay_levels10": 'replay(["midPrice"], levels=10)',
    "replay_every100": "replay(every=100)",
    "check": "check",
    "compute_final_depth_snapshot": "compute_final_depth_snapshot",
}


@dataclass(frozen=True)
class Side:
    name: str
    python: str
    pythonpath: str | None

    def command(self, operation: str, path: Path) -> list[str]:
        command = [self.python, str(WORKLOAD), operation, str(path)]
        # The workload checks that tessaline came from there.
        return command + (["--python-dir", self.pythonpath] if self.pythonpath else [])

    def environment(self) -> dict[str, str]:
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        if self.pythonpath:
            env["PYTHONPATH"] = self.pythonpath
        return env

    def describe(self) -> str:
        found = subprocess.run([self.python, "-c", "import tessaline; print(tessaline.__file__)"],
                               env=self.environment(), capture_output=True, text=True, check=True)
        where = f", PYTHONPATH={self.pythonpath}" if self.pythonpath else ""
        return f"{self.name}: `{self.python}`{where}; tessaline from `{found.stdout.strip()}`"


@dataclass
class Runs:
    wall: list[float] = field(default_factory=list)
    cpu: list[float] = field(default_factory=list)
    peak_mib: list[float] = field(default_factory=list)


def one_run(side: Side, operation: str, path: Path, runs: Runs | None) -> None:
    started = time.monotonic()
    child = subprocess.Popen(side.command(operation, path), env=side.environment(), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{operation} on {path} with the {side.name} side exited {code}")
    if runs is not None:
        runs.wall.append(wall)
        runs.cpu.append(usage.ru_utime + usage.ru_stime)
        runs.peak_mib.append(usage.ru_maxrss / 1024)


def relative_spread(values: list[float]) -> float:
    """Half the range of the runs over their median."""
    return (max(values) - min(values)) / 2 / statistics.median(values)


def verdict_of(after: list[float], before: list[float]) -> tuple[str, float]:
    allowance = max(ALLOWANCE, relative_spread(after), relative_spread(before))
    change = statistics.median(after) / statistics.median(before) - 1
    if change > allowance:
        return "SLOWER", allowance
    return ("faster" if change < -allowance else "same"), allowance


def ratios(after: list[float], before: list[float]) -> str:
    pairs = [a / b for a, b in zip(after, before)]
    return f"{statistics.median(pairs):.3f} ({min(pairs):.2f}-{max(pairs):.2f})"


def operations_for(path: Path, chosen: list[str] | None) -> list[str]:
    if path.name.startswith(POSITIONAL_PREFIXES):
        operations = POSITIONAL_OPERATIONS
    elif path.suffix in (".gz", ".zst"):
        operations = COMPRESSED_OPERATIONS
    else:
        operations = HEADER_OPERATIONS
    return [op for op in operations if chosen is None or op in chosen]


def file_label(path: Path) -> str:
    return f"`{path.name}` ({path.stat().st_size / (1 << 20):,.1f} MiB)"


def row(operation: str, path: Path, after: Runs, before: Runs) -> str:
    wall_verdict, wall_allowance = verdict_of(after.wall, before.wall)
    cpu_verdict, cpu_allowance = verdict_of(after.cpu, before.cpu)
    verdicts = {wall_verdict, cpu_verdict}
    verdict = "SLOWER" if "SLOWER" in verdicts else ("faster" if verdicts == {"faster"} else "same")
    med = statistics.median
    return (f"| {LABELS.get(operation, operation)} | {file_label(path)} "
            f"| {med(after.wall):.3f} | {med(before.wall):.3f} | {ratios(after.wall, before.wall)} "
            f"| ±{wall_allowance:.0%} "
            f"| {med(after.cpu):.3f} | {med(before.cpu):.3f} | {ratios(after.cpu, before.cpu)} "
            f"| ±{cpu_allowance:.0%} "
            f"| {med(after.peak_mib):.0f} | {med(before.peak_mib):.0f} | {verdict} |")


def side_of(name: str, values: list[str], parser: argparse.ArgumentParser) -> Side:
    if not 1 <= len(values) <= 2:
        parser.error(f"--{name} takes PYTHON and, optionally, PYTHONPATH")
    return Side(name, values[0], os.path.abspath(values[1]) if len(values) == 2 else None)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+", type=Path)
    parser.add_argument("--after", nargs="+", required=True, metavar="PYTHON [PYTHONPATH]")
    parser.add_argument("--before", nargs="+", required=True, metavar="PYTHON [PYTHONPATH]")
    parser.add_argument("--runs", type=int, default=7, help="pairs of runs per operation and file (default 7)")
    parser.add_argument("--operations", default=None,
                        help=f"comma-separated subset of: {', '.join(LABELS)}")
    parser.add_argument("--out", type=Path, default=None, help="also write the Markdown table here")
    args = parser.parse_args()
    after_side = side_of("after", args.after, parser)
    before_side = side_of("before", args.before, parser)
    chosen = args.operations.split(",") if args.operations else None
    if chosen is not None and not set(chosen) <= set(LABELS):
        parser.error(f"unknown operations: {', '.join(sorted(set(chosen) - set(LABELS)))}")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    missing = [str(path) for path in args.files if not path.is_file()]
    if missing:
        parser.error(f"no such file: {', '.join(missing)}")

    lines = [
        f"- {_dt.datetime.now(_dt.timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores, load average at start "
        + " / ".join(f"{load:.2f}" for load in os.getloadavg()),
        f"- {after_side.describe()}",
        f"- {before_side.describe()}",
        f"- {args.runs} pairs of runs per row after a warm-up of each side, the order within a pair alternating; "
        "seconds are medians of whole processes (start-up and import included), CPU = user + system, peak = "
        "ru_maxrss; ratio = median of the pairs' after/before (min-max); allowance = max(5 %, half the range of "
        "either side's runs over its median); verdict: same / faster / SLOWER against the allowance, wall and "
        "CPU alike.",
        "",
        "| operation | file | after wall s | before wall s | wall ratio (min-max) | wall allowance "
        "| after CPU s | before CPU s | CPU ratio (min-max) | CPU allowance | after peak MiB | before peak MiB "
        "| verdict |",
        "|---|---|---:|---:|---|---:|---:|---:|---|---:|---:|---:|---|",
    ]
    print("\n".join(lines), flush=True)
    for path in args.files:
        for operation in operations_for(path, chosen):
            runs = {"after": Runs(), "before": Runs()}
            one_run(after_side, operation, path, None)
            one_run(before_side, operation, path, None)
            for pair in range(args.runs):
                order = (after_side, before_side) if pair % 2 == 0 else (before_side, after_side)
                for side in order:
                    one_run(side, operation, path, runs[side.name])
            lines.append(row(operation, path, runs["after"], runs["before"]))
            print(lines[-1], flush=True)
    if args.out:
        args.out.write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
