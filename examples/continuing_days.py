# mypy: disable-error-code="no-untyped-call"
"""Replays consecutive daily recordings on Dask, each day continued from the
book the days before it left, and plots a metric across the day boundaries.

    python examples/continuing_days.py [CSV ...] [--days 4] [--variable volumeImbalance]
        [--every 1000] [--workers 2] [--out DIR]

CSV files are header-mapped days in day order (only the first with a depth
snapshot, as recorders cut them). Without them the script writes --days
synthetic consecutive spot days into DIR/continuing_days/ (DIR defaults to
examples/output/). The days run on a local cluster of --workers processes
through tessaline.dask.replay_days; the picture DIR/continuing_days.png shows
the metric on a grid of --every ms, continued, against the same days each
replayed alone from an empty book (what replaying the files one by one gives:
every level nobody touched since midnight is missing), with the day
boundaries marked.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, generate, save_figure  # noqa: E402
from tessaline.dask import replay_days  # noqa: E402


def make_days(outdir: pathlib.Path, days: int) -> list[pathlib.Path]:
    """Writes `days` consecutive synthetic spot days; only the first has a snapshot."""
    return generate(outdir, market="spot", layout="header", messages=3000, levels=400, seed=5,
                    tag="20240808", days=days)


def alone(paths: list[pathlib.Path], variable: str, every: int) -> list[pd.DataFrame]:
    """Each day replayed on its own, from an empty book."""
    return [tessaline.replay(path, [variable], every=every).to_pandas() for path in paths]


def plot(continued: pd.DataFrame, separate: list[pd.DataFrame], variable: str, starts: list[int],
         out: pathlib.Path) -> pathlib.Path:
    figure, axis = plt.subplots(figsize=(11, 4.5))
    time_axis = pd.to_datetime(continued["timestamp_of_receive"], unit="ms")
    axis.plot(time_axis, continued[variable], linewidth=0.8, label="continued across days (replay_days)")
    for index, frame in enumerate(separate):
        axis.plot(pd.to_datetime(frame["timestamp_of_receive"], unit="ms"), frame[variable], linewidth=0.8,
                  color="tab:red", alpha=0.7, label="each day alone, from an empty book" if index == 0 else None)
    for start in starts[1:]:
        axis.axvline(mdates.date2num(pd.to_datetime(start, unit="ms")), color="grey", linestyle="--", linewidth=0.8)
    axis.set_title(f"{variable} across {len(starts)} daily files (dashed: day boundaries)")
    axis.set_xlabel("receive time")
    axis.set_ylabel(variable)
    axis.legend(loc="best")
    return save_figure(figure, out, "continuing_days.png")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="*", type=pathlib.Path, help="header-mapped days, in day order")
    parser.add_argument("--days", type=int, default=4, help="synthetic days to write when no CSV is given")
    parser.add_argument("--variable", default="volumeImbalance", help="the metric to plot")
    parser.add_argument("--every", type=int, default=1000, help="grid step in the recording's time unit (ms)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    args = parser.parse_args(argv)
    paths: list[pathlib.Path] = args.csv or make_days(args.out / "continuing_days", args.days)

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster):
        started = time.perf_counter()
        frame = replay_days(paths, [args.variable], every=args.every)  # nothing runs yet
        continued = frame.compute()
        elapsed = time.perf_counter() - started
        rows_per_day = list(frame.map_partitions(len).compute())
    print(f"replayed {len(paths)} days in {elapsed:.2f} s on {args.workers} worker processes: "
          f"{len(continued)} rows of {args.variable}")

    separate = alone(paths, args.variable, args.every)
    starts = [int(day["timestamp_of_receive"].iloc[0]) for day in separate if len(day)]
    for path, day, rows in zip(paths, separate, rows_per_day):
        print(f"{path.name}: {rows} rows continued, {len(day)} alone")
    picture = plot(continued, separate, args.variable, starts, args.out)
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
