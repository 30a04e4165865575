"""Replays many daily recordings on a Dask cluster, one task per file, and
summarises each day from the gathered DataFrames.

    python examples/dask_replay_days.py [CSV ...] [--days 6] [--scheduler ADDRESS]
        [--workers 2] [--out DIR]

Without CSV files the script first writes --days small synthetic spot days
into DIR/days/ (DIR defaults to examples/output/). Without --scheduler it
starts a local cluster of --workers processes for the run. The per-day table
is printed and written to DIR/daily_summary.csv.

The same script on a real cluster: start a scheduler on one machine and
workers on the others, each worker process with one thread and one unit of
the "replay" resource, then give the scheduler's address:

    dask scheduler                                   # on host A, listens on :8786
    dask worker tcp://A:8786 --nworkers 4 --nthreads 1 --resources replay=1   # per machine
    python examples/dask_replay_days.py /shared/recordings/*.csv --scheduler tcp://A:8786

Every worker machine needs tessaline and pandas installed, and the files at
the same path as the machine that submits them.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import pandas as pd

from metrics_frame import next_mid_change
from sample_data import OUTPUT, ROOT, generate

sys.path.insert(0, str(ROOT / "tools"))
from dask_replay import replay_many  # noqa: E402

VARIABLES = ["bestAsk", "bestBid", "midPrice", "queueImbalance", "volumeImbalance"]


def make_days(outdir: pathlib.Path, days: int) -> list[pathlib.Path]:
    """Writes `days` synthetic spot recordings, one per day of August 2024."""
    files: list[pathlib.Path] = []
    for day in range(1, days + 1):
        files += generate(outdir, market="spot", layout="header", messages=1500, levels=300,
                          seed=day, tag=f"202408{day:02d}")
    return files


def summarise(name: str, frame: pd.DataFrame) -> dict[str, float | int | str]:
    """One line of the daily table."""
    spread = frame["bestAsk"] - frame["bestBid"]
    move = next_mid_change(frame["midPrice"])
    ranks = pd.DataFrame({"imbalance": frame["queueImbalance"], "move": move}).dropna().rank()
    return {
        "file": name,
        "events": len(frame),
        "mid_open": float(frame["midPrice"].iloc[0]) if len(frame) else float("nan"),
        "mid_close": float(frame["midPrice"].iloc[-1]) if len(frame) else float("nan"),
        "mean_spread": float(spread.mean()),
        "mean_queue_imbalance": float(frame["queueImbalance"].mean()),
        "queue_imbalance_vs_next_move": float(ranks["imbalance"].corr(ranks["move"])),
    }


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="*", type=pathlib.Path, help="header-mapped recordings, one per day")
    parser.add_argument("--days", type=int, default=6, help="synthetic days to write when no CSV is given")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the outputs")
    args = parser.parse_args(argv)
    files: list[pathlib.Path] = args.csv or make_days(args.out / "days", args.days)

    started = time.perf_counter()
    frames = replay_many(files, VARIABLES, frames=True, scheduler=args.scheduler, workers=args.workers)
    elapsed = time.perf_counter() - started
    where = args.scheduler or f"a local cluster of {args.workers} worker processes"
    print(f"replayed {len(files)} files in {elapsed:.2f} s on {where}")

    table = pd.DataFrame([summarise(path.name, frame) for path, frame in zip(files, frames)])
    pd.set_option("display.width", 160)
    print(table.to_string(index=False, float_format=lambda value: f"{value:.4f}"))
    args.out.mkdir(parents=True, exist_ok=True)
    table.to_csv(args.out / "daily_summary.csv", index=False)
    print(f"wrote {args.out / 'daily_summary.csv'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
