#!/usr/bin/env python3
"""tessaline.Backtest's speed, and the same strategy in hftbacktest.

    python bench/bench_backtest.py [--size 1GB] [--runs 5] [--quick] [--out bench/results_backtest.md]
        [--cache-dir build/bench-data] [--no-generated] [--no-real] [--no-hftbacktest]

Three parts, each measurement in a fresh interpreter (the child mode of this
script), runs going round-robin over the measurements of a file so that the
shared machine's drift falls on all of them alike; every figure is a median.

1. No orders: ``Backtest(path)`` then ``while bt.elapse(100): pass`` through
   the generated 1 GiB USD-margined file (tools/generate_recording.py, cached
   as bench/run_benchmarks.py caches it), beside ``compute_backtest`` of the
   same file. Bar: the Backtest within 2x.
2. The strategy's calls: the quoting loop (100 ms steps; cancel both ids,
   re-quote both sides GTX at the best prices while the position allows) and
   the bare loop on the same file, interleaved. The cost of the calls other
   than ``elapse`` is (quoting loop's time - bare loop's time) / steps, and
   the same cost is timed directly (the loop's time spent outside
   ``elapse``). Bar: under 2 us a step. On the real USD-margined recording
   and on the 1 GiB file.
3. hftbacktest (``pip install -r requirements-bench.txt``): the real
   USD-margined recording's CSV converted to its event arrays (``.npz`` on
   disk), the same strategy as an ``njit`` function, its no-partial-fill
   exchange, risk-averse queue model and constant latencies. Cold: the
   conversion, then a fresh interpreter with an empty numba cache: import,
   compile (the strategy run on the first 1000 events), the whole run.
   Warm: a fresh interpreter whose numba cache holds the compiled strategy:
   load the ``.npz``, build, run. Ours: ``Backtest`` on the stored ``.csv.gz``
   to ``result()``, in a fresh interpreter. Then the fills of both, side by
   side and fill for fill. Bars: ours at least 10x faster than the cold
   path; at most 1.5x the warm run.

Times in the recording's unit (ms). The tables go to stdout and to ``--out``
(the raw runs beside it as ``.json``).
"""

from __future__ import annotations

import argparse
import datetime as _dt
import gzip
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_benchmarks import (  # noqa: E402
    RECORDING_DAY,
    RECORDINGS,
    ROOT,
    STREAM_SYMBOL,
    VARIABLES,
    generated_files,
    human_size,
    machine_description,
    parse_size,
    warm_page_cache,
)

MARKET = "usd_m_futures"
TICK = 0.1
LOT = 0.001
STEP = 100  # ms, the strategy's step
MAX_LOTS = 5  # the position the quoting loop keeps within, in lots
# The comparison's terms, the same in both tools (ms).
FEED_LATENCY = 10
ENTRY_LATENCY = 10
RESPONSE_LATENCY = 10
HBT_COMPILE_EVENTS = 1000  # the first events, run once to compile the njit strategy


def backtest_terms() -> dict:
    return dict(tick_size=TICK, lot_size=LOT, feed_latency=FEED_LATENCY,
                order_latency=(ENTRY_LATENCY, RESPONSE_LATENCY))


# ---------------------------------------------------------------------------
# Our loops. The quoting loop is the issue's, with the position kept within
# MAX_LOTS lots (compared half a lot short of it, so that both tools' float
# sums of the fills decide alike).

def quote(bt) -> tuple[int, float]:
    """The quoting loop; returns (steps, seconds spent outside elapse)."""
    clock = time.perf_counter
    limit = (MAX_LOTS - 0.5) * LOT
    steps = 0
    outside = 0.0
    while bt.elapse(STEP):
        started = clock()
        steps += 1
        bid, ask = bt.best_bid, bt.best_ask
        bt.cancel(1)
        bt.cancel(2)
        if bt.position < limit:
            bt.buy(1, bid, LOT, tif="GTX")
        if bt.position > -limit:
            bt.sell(2, ask, LOT, tif="GTX")
        outside += clock() - started
    return steps, outside


def quote_untimed(bt) -> int:
    """The same loop without the clock inside it: the figure the issue asks for."""
    limit = (MAX_LOTS - 0.5) * LOT
    steps = 0
    while bt.elapse(STEP):
        steps += 1
        bid, ask = bt.best_bid, bt.best_ask
        bt.cancel(1)
        bt.cancel(2)
        if bt.position < limit:
            bt.buy(1, bid, LOT, tif="GTX")
        if bt.position > -limit:
            bt.sell(2, ask, LOT, tif="GTX")
    return steps


def bare(bt) -> int:
    steps = 0
    while bt.elapse(STEP):
        steps += 1
    return steps


# ---------------------------------------------------------------------------
# Child: one measurement in a fresh interpreter.

def child_main(op: str, path: str, result_path: str, extra: str) -> int:
    clock = time.perf_counter
    out: dict = {}
    if op == "compute_backtest":
        import tessaline
        simulator = tessaline.OrderBookSessionSimulator()
        started, started_cpu = clock(), time.process_time()
        simulator.compute_backtest(path, VARIABLES)
        out["seconds"], out["cpu"] = clock() - started, time.process_time() - started_cpu
    elif op in ("elapse", "quote", "quote_timed", "ours_to_result"):
        started = clock()
        import tessaline
        out["imports"] = clock() - started
        started, started_cpu = clock(), time.process_time()
        bt = tessaline.Backtest(path, **backtest_terms())
        built = clock()
        cpu = time.thread_time()
        if op == "elapse":
            out["steps"] = bare(bt)
        elif op == "quote_timed":
            out["steps"], out["outside_elapse"] = quote(bt)
        else:
            out["steps"] = quote_untimed(bt)
        looped = clock()
        out["loop_cpu"] = time.thread_time() - cpu
        if op == "ours_to_result":
            result = bt.result()
            fills = result.fills
            out["fills"] = [[int(i), int(s), float(p), float(q), int(e), int(loc)] for i, s, p, q, e, loc in zip(
                fills["order_id"], fills["side"], fills["price"], fills["quantity"], fills["exchange_time"],
                fills["local_time"])]
        ended = clock()
        out.update(seconds=ended - started, construct=built - started, loop=looped - built,
                   cpu=time.process_time() - started_cpu)
    elif op == "hbt_convert":
        started = clock()
        import backtest_hftbacktest
        out["events"] = backtest_hftbacktest.convert(path, extra, FEED_LATENCY)
        out["seconds"] = clock() - started
    elif op in ("hbt_cold", "hbt_warm"):
        started = clock()
        import numpy as np

        import backtest_hftbacktest
        imported = clock()
        terms = dict(tick=TICK, lot=LOT, entry_latency=ENTRY_LATENCY, response_latency=RESPONSE_LATENCY,
                     max_lots=MAX_LOTS, step=STEP)
        if op == "hbt_warm":  # numba cannot cache the strategy: compile it here, untimed
            backtest_hftbacktest.run(np.load(path)["data"][:HBT_COMPILE_EVENTS].copy(), **terms)
            imported = clock()
        imported_cpu = time.process_time()
        events = np.load(path)["data"]
        loaded = clock()
        if op == "hbt_cold":
            backtest_hftbacktest.run(events[:HBT_COMPILE_EVENTS].copy(), **terms)
        compiled = clock()
        steps, fills = backtest_hftbacktest.run(events, **terms)
        ended = clock()
        out.update(seconds=ended - imported, cpu=time.process_time() - imported_cpu, imports=imported - started,
                   load=loaded - imported,
                   compile=compiled - loaded, loop=ended - compiled, steps=steps,
                   fills=[[int(i), int(s), float(p) * TICK, float(q), int(e), int(loc)]
                          for i, s, p, q, e, loc in fills])
    else:
        raise ValueError(f"unknown operation {op!r}")
    Path(result_path).write_text(json.dumps(out))
    return 0


def run_child(op: str, path: Path, scratch: Path, *, extra: str = "", numba_cache: Path | None = None,
              timeout: float = 1800) -> dict:
    result_path = scratch / f"{op}.json"
    result_path.unlink(missing_ok=True)
    environment = dict(os.environ)
    if numba_cache is not None:
        environment["NUMBA_CACHE_DIR"] = str(numba_cache)
    completed = subprocess.run(
        [sys.executable, str(Path(__file__).resolve()), "--child", op, str(path), str(result_path), extra],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout, cwd=scratch, env=environment)
    if completed.returncode != 0 or not result_path.exists():
        raise RuntimeError(f"{op} on {path.name} failed:\n{completed.stderr[-3000:]}")
    return json.loads(result_path.read_text())


def median(runs: list[dict], key: str) -> float:
    return statistics.median(run[key] for run in runs)


def round_robin(ops: list[str], path: Path, scratch: Path, runs: int, **kwargs) -> dict[str, list[dict]]:
    results: dict[str, list[dict]] = {op: [] for op in ops}
    for index in range(runs):
        for op in ops:
            results[op].append(run_child(op, path, scratch, **kwargs))
            print(f"  {path.name} {op} run {index + 1}: {results[op][-1]['seconds']:.3f} s", file=sys.stderr,
                  flush=True)
    return results


# ---------------------------------------------------------------------------
# The fill-for-fill comparison.

def compare_fills(ours: list[list], theirs: list[list]) -> dict:
    """Both tools' fills as (exchange time, side, price in ticks, lots),
    sorted (hftbacktest lists them in its order dict's order): how many are
    the same, and the first few found in one tool only."""
    def key(fill: list) -> tuple:
        _, side, price, quantity, exchange_time, _ = fill
        return int(exchange_time), int(side), round(price / TICK), round(quantity / LOT)

    # Our side column: 0 buy, 1 sell; hftbacktest's: 1 buy, -1 sell.
    ours_keys = Counter(key(fill) for fill in ours)
    theirs_keys = Counter((e, 0 if s == 1 else 1, p, q) for e, s, p, q in (key(fill) for fill in theirs))
    only_ours = sorted((ours_keys - theirs_keys).elements())
    only_theirs = sorted((theirs_keys - ours_keys).elements())
    return {"ours": sum(ours_keys.values()), "hftbacktest": sum(theirs_keys.values()),
            "same": sum((ours_keys & theirs_keys).values()), "only_ours": only_ours[:20],
            "only_hftbacktest": only_theirs[:20], "only_ours_count": len(only_ours),
            "only_hftbacktest_count": len(only_theirs)}


# ---------------------------------------------------------------------------
# Report.

def fmt(seconds: float) -> str:
    return f"{seconds:.3f}" if seconds < 10 else f"{seconds:.2f}"


def part_one(results: dict[str, list[dict]]) -> list[str]:
    compute = median(results["compute_backtest"], "seconds")
    total = median(results["elapse"], "seconds")
    ratio = total / compute
    return [
        "| measurement | seconds (median) | vs compute_backtest |",
        "|---|---|---|",
        f"| `compute_backtest(path, 8 variables)` | {fmt(compute)} | 1.00× |",
        f"| `Backtest(path)` + `while bt.elapse(100): pass` | {fmt(total)} | {ratio:.2f}× "
        f"({'meets' if ratio <= 2 else 'misses'} the bar of 2×) |",
        f"| the same in CPU time (all threads): `compute_backtest` {fmt(median(results['compute_backtest'], 'cpu'))}"
        f", `Backtest` {fmt(median(results['elapse'], 'cpu'))} | | "
        f"{median(results['elapse'], 'cpu') / median(results['compute_backtest'], 'cpu'):.2f}× |",
        f"| of which the constructor | {fmt(median(results['elapse'], 'construct'))} | |",
        f"| of which the loop ({results['elapse'][0]['steps']:,} steps) | {fmt(median(results['elapse'], 'loop'))}"
        " | |",
    ]


def part_two(label: str, results: dict[str, list[dict]]) -> list[str]:
    steps = results["quote"][0]["steps"]
    bare_loop = median(results["elapse"], "loop")
    quote_loop = median(results["quote"], "loop")
    # The difference of medians, and the median of the differences of runs made one after the other.
    paired = statistics.median(q["loop"] - b["loop"] for q, b in zip(results["quote"], results["elapse"]))
    outside = median(results["quote_timed"], "outside_elapse")
    per_step = (quote_loop - bare_loop) / steps * 1e6
    cpu = (median(results["quote"], "loop_cpu") - median(results["elapse"], "loop_cpu")) / steps * 1e6
    return [
        f"| {label} | {steps:,} | {fmt(bare_loop)} | {fmt(quote_loop)} | {per_step:.2f} | "
        f"{paired / steps * 1e6:.2f} | {cpu:.2f} | {outside / steps * 1e6:.2f} |",
    ]


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "--child":
        return child_main(*argv[1:5])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="1GB", help="size of the generated file (default 1GB)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="a 50 MiB generated file and one run")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results_backtest.md")
    parser.add_argument("--cache-dir", type=Path, default=ROOT / "build" / "bench-data")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-generated", action="store_true", help="skip the generated file (parts 1 and 2)")
    parser.add_argument("--no-real", action="store_true", help="skip the real recording (parts 2 and 3)")
    parser.add_argument("--no-hftbacktest", action="store_true", help="skip part 3")
    args = parser.parse_args(argv)
    if args.quick:
        args.size, args.runs = "50MB", 1
    size = parse_size(args.size)
    raw: dict = {}
    lines = ["## Benchmark: tessaline.Backtest", "", *[f"- {line}" for line in machine_description()], ""]
    real = RECORDINGS / f"{MARKET}_{STREAM_SYMBOL[MARKET]}_{RECORDING_DAY}.csv.gz"
    with tempfile.TemporaryDirectory(prefix="bench-backtest-") as temporary:
        scratch = Path(temporary)
        rows_two: list[str] = []
        if not args.no_generated:
            header, _ = generated_files(args.cache_dir, MARKET, size, args.seed)
            warm_page_cache(header)
            results = round_robin(["compute_backtest", "elapse", "quote", "quote_timed"], header, scratch, args.runs)
            raw["generated"] = results
            lines += [f"### No orders: the generated {human_size(header.stat().st_size)} file "
                      f"(`{header.name}`), 100 ms steps", "", *part_one(results), ""]
            rows_two += part_two(f"generated {human_size(header.stat().st_size)}", results)
        if not args.no_real and real.is_file():
            plain = scratch / real.name[:-3]
            with gzip.open(real, "rb") as fin, open(plain, "wb") as fout:
                shutil.copyfileobj(fin, fout, 16 << 20)
            results = round_robin(["elapse", "quote", "quote_timed"], plain, scratch, args.runs)
            raw["real"] = results
            rows_two += part_two(f"real USD-margined recording ({human_size(plain.stat().st_size)})", results)
        if rows_two:
            lines += [
                "### The strategy's calls other than `elapse`, per step", "",
                "The quoting loop against the bare `while bt.elapse(100): pass` on the same file, each in its own "
                "interpreter, interleaved; loop times only (the constructor apart). µs a step: (quoting loop − "
                "bare loop) / steps from the medians; the median of the same difference over runs made one after "
                "the other; the same from the CPU time of the calling thread (what a loaded machine's other work "
                "does not add to); and the time spent outside `elapse` timed inside the loop itself (two clock "
                "reads a step included). Bar: under 2 µs.", "",
                "| file | steps | bare loop s | quoting loop s | µs a step (medians) | µs a step (paired runs) "
                "| µs a step (thread CPU time) | µs a step (timed outside elapse) |",
                "|---|---|---|---|---|---|---|---|",
                *rows_two, ""]
        if not args.no_hftbacktest and real.is_file():
            lines += hftbacktest_part(real, scratch, args.runs, raw)
    lines += [f"Each figure is the median of {args.runs} runs.", ""]
    text = "\n".join(lines)
    print(text)
    args.out.write_text(text)
    args.out.with_suffix(".json").write_text(json.dumps(raw, indent=1))
    return 0


def hftbacktest_part(real: Path, scratch: Path, runs: int, raw: dict) -> list[str]:
    from importlib import metadata

    npz = scratch / "events.npz"
    results: dict[str, list[dict]] = {"hbt_convert": [], "hbt_cold": [], "hbt_warm": [], "ours_to_result": []}
    for index in range(runs):
        results["hbt_convert"].append(run_child("hbt_convert", real, scratch, extra=str(npz)))
        # An empty numba cache for each cold run (it would not keep this strategy anyway).
        cache = scratch / f"numba-cache-{index}"
        for op, path in (("hbt_cold", npz), ("hbt_warm", npz), ("ours_to_result", real)):
            results[op].append(run_child(op, path, scratch, numba_cache=cache))
        print(f"  hftbacktest round {index + 1}: convert {results['hbt_convert'][-1]['seconds']:.2f} s, cold "
              f"{results['hbt_cold'][-1]['seconds']:.2f} s, warm {results['hbt_warm'][-1]['seconds']:.2f} s, ours "
              f"{results['ours_to_result'][-1]['seconds']:.2f} s", file=sys.stderr, flush=True)
    raw["hftbacktest"] = {op: [{k: v for k, v in run.items() if k != "fills"} for run in op_runs]
                          for op, op_runs in results.items()}
    convert = median(results["hbt_convert"], "seconds")
    cold = statistics.median(run["imports"] + run["seconds"] for run in results["hbt_cold"])
    warm = median(results["hbt_warm"], "seconds")
    ours = median(results["ours_to_result"], "seconds")
    cold_total = convert + cold
    comparison = compare_fills(results["ours_to_result"][0]["fills"], results["hbt_warm"][0]["fills"])
    raw["fill_comparison"] = comparison
    version = metadata.version("hftbacktest")
    return [
        f"### The same strategy in hftbacktest {version}: the real USD-margined recording", "",
        f"`{real.name}` ({human_size(real.stat().st_size)} gzip). Both: 100 ms steps, quote one lot "
        f"({LOT}) both sides GTX at the best prices after cancelling the last quotes, position within "
        f"{MAX_LOTS} lots; no partial fills, risk-averse queue, feed latency {FEED_LATENCY} ms "
        f"(local time = exchange time + {FEED_LATENCY}), order latencies {ENTRY_LATENCY} ms entry and "
        f"{RESPONSE_LATENCY} ms response, no fees. hftbacktest's events: every row of our CSV (snapshot levels as "
        "depth events into the empty book), exchange times held where they step back in file order, as "
        "the Backtest holds them.", "",
        "| step | seconds (median) |",
        "|---|---|",
        f"| hftbacktest: convert the CSV (imports, gzip → polars → event array → `.npz`) | {fmt(convert)} |",
        f"| hftbacktest cold: import | {fmt(median(results['hbt_cold'], 'imports'))} |",
        f"| hftbacktest cold: load the `.npz` | {fmt(median(results['hbt_cold'], 'load'))} |",
        f"| hftbacktest cold: numba compile (the strategy on the first {HBT_COMPILE_EVENTS} events) | "
        f"{fmt(median(results['hbt_cold'], 'compile'))} |",
        f"| hftbacktest cold: the run | {fmt(median(results['hbt_cold'], 'loop'))} |",
        f"| **hftbacktest cold: conversion + import + load + compile + run** | **{fmt(cold_total)}** |",
        f"| **hftbacktest warm: load the `.npz` + run, the strategy compiled before in the same interpreter** | "
        f"**{fmt(warm)}** |",
        f"| hftbacktest warm: of which the run | {fmt(median(results['hbt_warm'], 'loop'))} |",
        f"| **tessaline: `Backtest(csv.gz)` + loop + `result()` (import apart: "
        f"{fmt(median(results['ours_to_result'], 'imports'))})** | **{fmt(ours)}** |",
        f"| tessaline: of which the constructor | {fmt(median(results['ours_to_result'], 'construct'))} |",
        f"| tessaline: of which the loop | {fmt(median(results['ours_to_result'], 'loop'))} |",
        "",
        f"- Ours against hftbacktest cold: {cold_total / ours:.1f}× faster (bar: at least 10×: "
        f"{'met' if cold_total / ours >= 10 else 'missed'}).",
        f"- Ours against hftbacktest warm: {ours / warm:.2f}× its time (bar: at most 1.5×: "
        f"{'met' if ours / warm <= 1.5 else 'missed'}); in CPU time (all threads, what a loaded machine's other "
        f"work does not add to): {median(results['ours_to_result'], 'cpu'):.3f} s against "
        f"{median(results['hbt_warm'], 'cpu'):.3f} s, "
        f"{median(results['ours_to_result'], 'cpu') / median(results['hbt_warm'], 'cpu'):.2f}×.",
        f"- Steps: ours {results['ours_to_result'][0]['steps']:,}, hftbacktest "
        f"{results['hbt_warm'][0]['steps']:,}.",
        f"- Fills: ours {comparison['ours']:,}, hftbacktest {comparison['hftbacktest']:,}; the same (exchange "
        f"time, side, price, quantity): {comparison['same']:,}; ours only: {comparison['only_ours_count']:,}, "
        f"hftbacktest's only: {comparison['only_hftbacktest_count']:,}.",
        "",
    ]


if __name__ == "__main__":
    sys.exit(main())
