"""Plots a metric against the time the events were received, from
tessaline.replay(): the mid price on a regular time grid with the spread of
the top five levels around it, and the total volume imbalance below.

    python examples/plot_metric_over_time.py [CSV] [--every MS] [--out DIR]

CSV defaults to the bundled spot sample; the picture goes to
DIR/metric_over_time.png (DIR defaults to examples/output/). --every keeps
the last row at or before each multiple of MS milliseconds (default 100).
"""

from __future__ import annotations

import argparse
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, header_mapped_name, save_figure  # noqa: E402

LEVELS = 5


def plot(result: tessaline.ReplayResult, title: str, out: pathlib.Path) -> pathlib.Path:
    """Draws the two panels into out/metric_over_time.png and returns its path."""
    # TimestampOfReceive is in milliseconds since the epoch in these recordings.
    times = result["timestamp_of_receive"].astype("datetime64[ms]")
    levels = result.levels_array()  # (rows, 4, LEVELS): ask price, ask qty, bid price, bid qty

    figure, (prices, imbalance) = plt.subplots(2, 1, figsize=(11, 7), sharex=True,
                                               gridspec_kw={"height_ratios": [2, 1]})
    prices.fill_between(times, levels[:, 2, LEVELS - 1], levels[:, 0, LEVELS - 1], step="post",
                        color="tab:blue", alpha=0.15, lw=0, label=f"bid {LEVELS} to ask {LEVELS}")
    prices.plot(times, result["midPrice"], drawstyle="steps-post", color="black", lw=0.8, label="mid price")
    prices.set_ylabel("price")
    prices.ticklabel_format(axis="y", useOffset=False, style="plain")
    prices.legend(loc="upper left", fontsize="small")
    prices.set_title(title)

    imbalance.plot(times, result["volumeImbalance"], drawstyle="steps-post", color="tab:blue", lw=0.8)
    imbalance.axhline(0.0, color="grey", lw=0.6)
    imbalance.set_ylabel("volumeImbalance")
    imbalance.set_xlabel("time received (UTC)")
    imbalance.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M:%S"))  # type: ignore[no-untyped-call]
    if len(result) == 0:
        prices.text(0.5, 0.5, "no metric rows: the file has no trade, or a side never held two levels",
                    transform=prices.transAxes, ha="center")
    return save_figure(figure, out, "metric_over_time.png")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="?", type=pathlib.Path,
                        help="header-mapped recording (default: the bundled spot sample)")
    parser.add_argument("--every", type=int, default=100, help="grid step in milliseconds")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    args = parser.parse_args(argv)
    path: pathlib.Path = args.csv or bundled(header_mapped_name("spot"))
    result = tessaline.replay(path, ["midPrice", "volumeImbalance"], levels=LEVELS, every=args.every)
    mean = float(np.mean(result["midPrice"])) if len(result) else float("nan")
    print(f"{len(result)} rows on a {args.every} ms grid, mean mid price {mean:.2f}")
    picture = plot(result, f"{path.name}: mid price every {args.every} ms", args.out)
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
