#!/usr/bin/env python3
"""tessaline.sweep against Backtest, side by side in one run.

    .venv/bin/python bench/bench_sweep.py [--runs 3] [--size 1GB] [--no-generated]
        [--cache-dir build/bench-data] [--out bench/results_sweep.md]

Each measurement runs in a fresh interpreter (its wall time from the file to
the result, and its peak resident memory), the ways alternating run by run;
the table gives medians, and the peak of an interpreter that only imports
tessaline and NumPy, against which the others' memory is read. The
sweeps keep no fills and no records (the default): what they hold beyond
the rows being walked is the strategies' own state.

On the real USD-margined recording (gzip, as stored), 100 ms steps:

- a no-order Backtest: ``while bt.elapse(100): pass`` then ``result()``;
- sweep, S = 1 (bar: within 1.5x the no-order Backtest);
- sweep, S = 1,000 (40 half spreads x 25 skews; bar: within 10x of S = 1);
- the same schedule as a Python loop over Backtest (tests/python/sweep_loop.py),
  10 of the 1,000 strategies one after the other, extrapolated to 1,000
  (bar: the sweep of 1,000 at least 100x faster).

On a generated header-mapped file of --size (tools/generate_recording.py,
cached): a no-order Backtest, sweep S = 1, and sweep S = 100 under Q = 2
queue models (risk-averse and PowerQueue(2)): time and peak memory.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

from run_benchmarks import (  # noqa: E402
    RECORDINGS,
    generated_files,
    human_size,
    machine_description,
    parse_size,
)

REAL = RECORDINGS / "usd_m_futures_btcusdt_20240808.csv.gz"
EVERY = 100
TERMS = dict(tick_size=0.1, lot_size=0.001, order_latency=(5, 5), maker_fee=-0.0001, taker_fee=0.0004)


def grid(strategies: int) -> dict:
    """`strategies` parameter sets: half spreads x skews (1,000 = 40 x 25)."""
    import numpy as np

    spreads = 40 if strategies >= 40 else strategies
    skews = strategies // spreads
    half, skew = np.meshgrid(np.linspace(0.0, 5.0, spreads), np.linspace(0.0, 1000.0, skews), indexing="ij")
    return dict(bid_offset=half.ravel(), ask_offset=half.ravel(), skew=skew.ravel(), qty=0.001, max_position=0.005)


def child(op: str, path: str, strategies: int) -> dict:
    import tessaline

    started = time.perf_counter()
    out: dict = {}
    if op == "baseline":
        import numpy  # noqa: F401
    elif op == "backtest":
        bt = tessaline.Backtest(path, **TERMS)
        steps = 0
        while bt.elapse(EVERY):
            steps += 1
        bt.result()
        out["steps"] = steps
    elif op == "sweep":
        queues = ["risk_averse", tessaline.PowerQueue(2)] if op == "sweep" and strategies == 100 else "risk_averse"
        result = tessaline.sweep(path, every=EVERY, queue=queues, **grid(strategies), **TERMS)
        out["rows"] = len(result)
        out["steps"] = result.steps
        out["fills"] = int(result["fills"].sum())
    elif op == "loop":
        from sweep_loop import quote_loop

        parameters = grid(1000)
        chosen = range(0, 1000, 1000 // strategies)
        fills = 0
        for s in chosen:
            values = {name: (value[s] if hasattr(value, "__len__") else value) for name, value in parameters.items()}
            fills += quote_loop(path, every=EVERY, **values, **TERMS).stats().fills
        out["fills"] = fills
        out["runs"] = len(chosen)
    out["seconds"] = time.perf_counter() - started
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                out["peak_mib"] = int(line.split()[1]) / 1024
    return out


def _kept_notes(path: Path) -> str:
    """The notes below the tables of the file written before (from its first
    "## Note" heading on), which a new run keeps."""
    if not path.is_file():
        return ""
    text = path.read_text()
    at = text.find("\n## Note")
    return "" if at < 0 else "\n" + text[at + 1:]


def run_child(op: str, path: Path, strategies: int) -> dict:
    completed = subprocess.run(
        [sys.executable, str(Path(__file__).resolve()), "--child", op, str(path), str(strategies)],
        check=True, capture_output=True, text=True)
    return json.loads(completed.stdout.strip().splitlines()[-1])


def measure(cases: list[tuple[str, str, Path, int]], runs: int) -> dict[str, list[dict]]:
    results: dict[str, list[dict]] = {name: [] for name, *_ in cases}
    for run in range(runs):
        for name, op, path, strategies in cases:
            result = run_child(op, path, strategies)
            results[name].append(result)
            print(f"run {run + 1}: {name}: {result['seconds']:.2f} s, {result['peak_mib']:.0f} MiB", file=sys.stderr)
    return results


def median(results: list[dict], key: str) -> float:
    return statistics.median(result[key] for result in results)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", default="1GB")
    parser.add_argument("--no-generated", action="store_true")
    parser.add_argument("--cache-dir", default=str(ROOT / "build" / "bench-data"))
    parser.add_argument("--out", default=str(ROOT / "bench" / "results_sweep.md"))
    args = parser.parse_args(argv)
    if args.child:
        op, path, strategies = args.child
        print(json.dumps(child(op, path, int(strategies))))
        return 0

    out_path = Path(args.out)
    kept = _kept_notes(out_path)
    baseline = measure([("baseline", "baseline", Path(os.devnull), 0)], args.runs)["baseline"]
    lines = ["# tessaline.sweep against Backtest", "", *machine_description(), "",
             f"Medians of {args.runs} runs, each in a fresh interpreter, the ways alternating run by run; "
             "times from the file to the result (the rows walked a day in memory at a time, as Backtest's "
             "row source walks them). The sweeps keep no fills and no records. An interpreter that only "
             f"imports tessaline and NumPy peaks at {median(baseline, 'peak_mib'):.0f} MiB.", ""]
    if REAL.is_file():
        cases = [
            ("backtest", "backtest", REAL, 1),
            ("sweep 1", "sweep", REAL, 1),
            ("sweep 1000", "sweep", REAL, 1000),
            ("loop 10", "loop", REAL, 10),
        ]
        real = measure(cases, args.runs)
        bare = median(real["backtest"], "seconds")
        one = median(real["sweep 1"], "seconds")
        thousand = median(real["sweep 1000"], "seconds")
        loops = median(real["loop 10"], "seconds") / real["loop 10"][0]["runs"] * 1000
        lines += [
            f"## Real USD-margined recording ({REAL.name}, gzip), {EVERY} ms steps "
            f"({real['sweep 1'][0]['steps']} steps)", "",
            "| what | time (s) | peak memory (MiB) | ratio | bar |",
            "|---|---:|---:|---|---|",
            f"| Backtest, no orders (`while bt.elapse(100): pass`) | {bare:.2f} | "
            f"{median(real['backtest'], 'peak_mib'):.0f} | | |",
            f"| sweep, S = 1 | {one:.2f} | {median(real['sweep 1'], 'peak_mib'):.0f} | "
            f"{one / bare:.2f}x the no-order Backtest | <= 1.5x |",
            f"| sweep, S = 1,000 ({real['sweep 1000'][0]['fills']:,} fills) | {thousand:.2f} | "
            f"{median(real['sweep 1000'], 'peak_mib'):.0f} | {thousand / one:.1f}x S = 1 | <= 10x |",
            f"| Python loop over Backtest, 10 strategies ({real['loop 10'][0]['fills']:,} fills) | "
            f"{median(real['loop 10'], 'seconds'):.2f} | {median(real['loop 10'], 'peak_mib'):.0f} | | |",
            f"| the loop, extrapolated to 1,000 strategies | {loops:.0f} | | "
            f"sweep {loops / thousand:.0f}x faster | >= 100x |",
            "",
        ]
    if not args.no_generated:
        size = parse_size(args.size)
        generated, _ = generated_files(Path(args.cache_dir), "usd_m_futures", size, 1)
        cases = [
            ("backtest", "backtest", generated, 1),
            ("sweep 1", "sweep", generated, 1),
            ("sweep 100x2", "sweep", generated, 100),
        ]
        big = measure(cases, args.runs)
        lines += [
            f"## Generated USD-margined file, {human_size(os.path.getsize(generated))}, {EVERY} ms steps "
            f"({big['sweep 1'][0]['steps']} steps)", "",
            "| what | time (s) | peak memory (MiB) |",
            "|---|---:|---:|",
        ]
        for name, label in (("backtest", "Backtest, no orders"), ("sweep 1", "sweep, S = 1"),
                            ("sweep 100x2", "sweep, S = 100, Q = 2 (risk-averse, PowerQueue(2))")):
            lines.append(f"| {label} | {median(big[name], 'seconds'):.2f} | {median(big[name], 'peak_mib'):.0f} |")
        lines += [
            "",
            "Peak memory is the interpreter with NumPy and tessaline imported, the rows of the day "
            "being walked (the same for every S·Q: the file is one day here, so its load is most of the "
            "figure until the rows are streamed), and the strategies' orders, queue estimates and accounts, "
            "the only part that grows with S·Q. Without fills=True or records=True nothing is kept per "
            "fill or per step: the statistics are running sums.",
        ]
        lines.append("")
    text = "\n".join(lines) + kept
    out_path.write_text(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
