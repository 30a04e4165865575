#!/usr/bin/env python3
"""Days on Dask: tessaline.dask.replay_days on a local cluster of worker
processes against the sequential chained loop, on consecutive generated days.

    .venv/bin/python bench/bench_days.py [--days 8] [--size 100MB] [--market usd_m_futures]
        [--variables all|midPrice,...] [--every N] [--workers 2] [--runs 3]
        [--cache-dir build/bench-data] [--out bench/results_days.md]

The days are written once by tools/generate_recording.py --days (cached,
keyed by market, size, days, seed and the generator's content). Measured,
alternating the two ways run by run, each the median of --runs:

- chained: in this process, for every day in order,
  ``replay(day, start=s).to_pandas()`` then ``s = final_book(day, start=s).state``
  (each day read twice, as replay_days reads it: once for its effect, once
  for its replay), the frames kept;
- replay_days: ``replay_days(paths, ...)`` on a LocalCluster of --workers
  processes of one thread, reduced on the workers (rows per partition, so
  that the figure is the replay's, not the transfer of the frames to this
  process); and the same computed into this process (``.compute()``);
- the serial part of replay_days: the fold of the day effects into the
  start states (the one task nothing runs beside), timed in this process
  on the same effects, and its share of the replay_days time;
- the cluster's start (processes up, tessaline imported), said apart.

The page cache holds the days (read once before the first run).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import pickle
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
GENERATOR = ROOT / "tools" / "generate_recording.py"
sys.path.insert(0, str(ROOT / "bench"))

from run_benchmarks import STREAM_SYMBOL, human_size, machine_description, parse_size  # noqa: E402


def generated_days(cache_dir: Path, market: str, size: int, days: int, seed: int) -> list[Path]:
    digest = hashlib.sha256(GENERATOR.read_bytes()).hexdigest()[:12]
    directory = cache_dir / f"days-{market}-{size}x{days}-seed{seed}"
    manifest = directory / "manifest.json"
    tags = [f"202408{8 + i:02d}" if 8 + i <= 31 else None for i in range(days)]
    if None in tags:
        raise SystemExit("at most 24 days")
    paths = [directory / f"{market}_{STREAM_SYMBOL[market]}_{tag}.csv" for tag in tags]
    if manifest.exists():
        try:
            recorded = json.loads(manifest.read_text())
        except ValueError:
            recorded = {}
        if recorded.get("generator") == digest and all(p.exists() for p in paths):
            return paths
    directory.mkdir(parents=True, exist_ok=True)
    print(f"generating {days} days of {human_size(size)} of {market} in {directory} ...", file=sys.stderr, flush=True)
    started = time.perf_counter()
    subprocess.run([sys.executable, str(GENERATOR), str(directory), "--market", market, "--layout", "header",
                    "--size", str(size), "--seed", str(seed), "--tag", tags[0], "--days", str(days)],
                   check=True, stdout=subprocess.DEVNULL)
    print(f"  done in {time.perf_counter() - started:.0f} s", file=sys.stderr, flush=True)
    manifest.write_text(json.dumps({"generator": digest, "market": market, "size": size, "days": days,
                                    "seed": seed}))
    return paths


def warm(paths: list[Path]) -> None:
    for path in paths:
        with open(path, "rb") as data:
            while data.read(1 << 24):
                pass


def peak_rss_mib(body: str, *args: str) -> float:
    """Peak RSS a fresh interpreter adds (MiB) while it runs `body` (sys.argv
    holds `args`), above its RSS after the imports. Read from VmHWM, which
    belongs to the new process (ru_maxrss keeps the forking parent's)."""
    probe = (
        "import pickle, re, sys\n"
        "import pandas, tessaline\n"
        "def peak():\n"
        "    return int(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1))\n"
        "base = peak()\n"
        f"{body}\n"
        "print((peak() - base) / 1024)\n"
    )
    done = subprocess.run([sys.executable, "-c", probe, *args], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def process_cpu() -> float:
    """User and system seconds of this process (all its threads) so far."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def chained(paths: list[str], variables: list[str], every: int | None) -> int:
    import tessaline

    frames, start = [], None
    for path in paths:
        frames.append(tessaline.replay(path, variables, every=every, start=start).to_pandas())
        start = tessaline.final_book(path, start=start).state
    return sum(len(f) for f in frames)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=8)
    parser.add_argument("--size", type=parse_size, default=parse_size("100MB"))
    parser.add_argument("--market", default="usd_m_futures", choices=sorted(STREAM_SYMBOL))
    parser.add_argument("--variables", default="all")
    parser.add_argument("--every", type=int, default=None)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cache-dir", type=Path, default=ROOT / "build" / "bench-data")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results_days.md")
    args = parser.parse_args(argv)

    import distributed

    import tessaline
    from tessaline.dask import _starts, replay_days

    variables = None if args.variables == "all" else args.variables.split(",")
    names = list(tessaline._replay.VARIABLES) if variables is None else variables
    paths = generated_days(args.cache_dir, args.market, args.size, args.days, args.seed)
    texts = [str(p) for p in paths]
    total_bytes = sum(p.stat().st_size for p in paths)
    warm(paths)

    started = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    client = distributed.Client(cluster)
    client.wait_for_workers(args.workers)
    client.run(lambda: __import__("tessaline.dask"))
    cluster_start = time.perf_counter() - started

    times: dict[str, list[float]] = {"chained": [], "replay_days": [], "replay_days_gathered": []}
    cpu: dict[str, list[float]] = {way: [] for way in times}

    def cpu_now() -> float:
        # This process and every worker process (their threads included).
        return process_cpu() + sum(client.run(process_cpu).values())

    rows = {}
    try:
        for run in range(args.runs):
            order = ["chained", "replay_days", "replay_days_gathered"]
            if run % 2:
                order.reverse()
            for way in order:
                cpu_before = cpu_now()
                started = time.perf_counter()
                if way == "chained":
                    rows[way] = chained(texts, names, args.every)
                elif way == "replay_days":
                    frame = replay_days(texts, variables, every=args.every)
                    rows[way] = int(frame.map_partitions(len).compute().sum())
                else:
                    rows[way] = len(replay_days(texts, variables, every=args.every).compute())
                times[way].append(time.perf_counter() - started)
                cpu[way].append(cpu_now() - cpu_before)
                print(f"run {run + 1} {way}: {times[way][-1]:.2f} s, {cpu[way][-1]:.2f} cpu s", file=sys.stderr,
                      flush=True)
    finally:
        client.close()
        cluster.close()
    if len(set(rows.values())) != 1:
        raise SystemExit(f"the ways disagree on the row count: {rows}")

    effects = [tessaline.book_effect(p) for p in texts]
    fold = []
    for _ in range(max(args.runs, 5)):
        started = time.perf_counter()
        _starts(*effects)
        fold.append(time.perf_counter() - started)
    levels = sum(len(e.bids) + len(e.asks) for e in effects)

    # What one worker holds while it runs one task of each kind, on day 2.
    state_file = args.out.with_suffix(".state.pickle")
    state_file.write_bytes(pickle.dumps(tessaline.BookState().then(effects[0])))
    effect_mib = peak_rss_mib("tessaline.book_effect(sys.argv[1])", texts[1])
    replay_mib = peak_rss_mib(
        "start = pickle.loads(open(sys.argv[2], 'rb').read())\n"
        f"frame = tessaline.replay(sys.argv[1], {variables!r}, every={args.every!r}, start=start).to_pandas()",
        texts[1], str(state_file))
    state_file.unlink()
    state_bytes = [len(pickle.dumps(s)) for s in _starts(*effects)[1:]]
    effect_bytes = [len(pickle.dumps(e)) for e in effects]

    median = {way: statistics.median(values) for way, values in times.items()}
    fold_median = statistics.median(fold)
    lines = [
        f"# Days on Dask: {args.days} days of {human_size(args.size)} ({args.market}), "
        f"{args.workers} worker processes",
        "",
        *machine_description(),
        "",
        f"Files: {args.days} consecutive generated days, {human_size(total_bytes)} in all, "
        f"{rows['chained']:,} metric rows; variables: {args.variables}; every: {args.every}.",
        "",
        "| way | median s | runs s | vs chained | median cpu s |",
        "|---|---|---|---|---|",
    ]
    for way in times:
        runs = " / ".join(f"{t:.2f}" for t in times[way])
        lines.append(f"| {way} | {median[way]:.2f} | {runs} | {median['chained'] / median[way]:.2f}x "
                     f"| {statistics.median(cpu[way]):.2f} |")
    lines += [
        "",
        f"Serial part of replay_days: folding the {args.days} day effects ({levels:,} level writes in all) "
        f"takes {fold_median * 1000:.1f} ms, {100 * fold_median / median['replay_days']:.2f} % of replay_days.",
        f"Cluster start ({args.workers} processes, tessaline imported), not in the figures above: "
        f"{cluster_start:.1f} s.",
        f"Pickled sizes: day effects {min(effect_bytes) / 1024:.0f}-{max(effect_bytes) / 1024:.0f} KiB, "
        f"start states {min(state_bytes) / 1024:.0f}-{max(state_bytes) / 1024:.0f} KiB.",
        f"Peak memory one task adds to a fresh interpreter (day 2, {human_size(paths[1].stat().st_size)}): "
        f"book_effect {effect_mib:.0f} MiB, replay(..., start=).to_pandas() {replay_mib:.0f} MiB.",
        "",
        "chained: replay(day, start=s).to_pandas() then s = final_book(day, start=s).state, day after day, "
        "in this process. replay_days: reduced on the workers (rows per partition); replay_days_gathered: "
        ".compute() into this process (the frames cross from the workers). Ways alternate run by run. "
        "cpu s: user and system seconds of this process and of every worker process during the run.",
    ]
    text = "\n".join(lines) + "\n"
    print(text)
    args.out.write_text(text)
    (args.out.with_suffix(".json")).write_text(json.dumps(
        {"times": times, "cpu": cpu, "fold": fold, "rows": rows, "cluster_start": cluster_start, "effect_bytes": effect_bytes,
         "state_bytes": state_bytes, "effect_peak_mib": effect_mib, "replay_peak_mib": replay_mib}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
