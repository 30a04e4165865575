"""Replays a header-mapped recording and plots the book over event time: best
bid, best ask and mid price on top, then the three imbalances.

    python examples/plot_book_metrics.py [CSV] [--out DIR]

CSV defaults to the bundled spot sample; the picture goes to
DIR/book_metrics.png (DIR defaults to examples/output/). The x axis counts
metric rows: one per event from the first event after which both sides hold
two levels and a trade has been seen.
"""

from __future__ import annotations

import argparse
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, header_mapped_name, save_figure  # noqa: E402

PRICES = ["bestBid", "bestAsk", "midPrice"]
IMBALANCES = {
    "bestVolumeImbalance": "best-level volume imbalance",
    "queueImbalance": "queue imbalance (level counts)",
    "volumeImbalance": "total volume imbalance",
}
VARIABLES = PRICES + list(IMBALANCES)
MAX_POINTS = 20_000  # points drawn per line; longer replays are thinned evenly
SMOOTHING = 200      # events in the moving average drawn over each imbalance


def replay(path: pathlib.Path) -> npt.NDArray[np.float64]:
    """One row per event, one column per name of VARIABLES."""
    print(f"replaying {path}", flush=True)  # the module's timing lines follow on the same stdout
    rows = tessaline.OrderBookSessionSimulator().compute_variables(str(path), VARIABLES)
    return np.asarray(rows, dtype=np.float64).reshape(-1, len(VARIABLES))


def moving_average(values: npt.NDArray[np.float64], window: int) -> npt.NDArray[np.float64]:
    """Trailing mean over up to `window` values, the same length as `values`."""
    sums = np.cumsum(np.concatenate(([0.0], values)))
    ends = np.arange(1, len(values) + 1)
    starts = np.maximum(ends - window, 0)
    counts = (ends - starts).astype(np.float64)
    averages: npt.NDArray[np.float64] = (sums[ends] - sums[starts]) / counts
    return averages


def plot(metrics: npt.NDArray[np.float64], title: str, out: pathlib.Path) -> pathlib.Path:
    """Draws the four panels into out/book_metrics.png and returns its path."""
    events = np.arange(len(metrics))
    stride = max(1, -(-len(metrics) // MAX_POINTS))
    shown = slice(None, None, stride)
    column = {name: metrics[:, i] for i, name in enumerate(VARIABLES)}

    figure, axes = plt.subplots(4, 1, figsize=(11, 10), sharex=True,
                                gridspec_kw={"height_ratios": [2.2, 1, 1, 1]})
    prices = axes[0]
    prices.plot(events[shown], column["bestAsk"][shown], color="tab:red", lw=0.8, label="best ask")
    prices.plot(events[shown], column["bestBid"][shown], color="tab:green", lw=0.8, label="best bid")
    prices.plot(events[shown], column["midPrice"][shown], color="black", lw=0.6, label="mid price")
    prices.set_ylabel("price")
    prices.legend(loc="upper left", ncols=3, fontsize="small")
    prices.ticklabel_format(axis="y", useOffset=False, style="plain")
    prices.set_title(title)

    for axis, (name, label) in zip(axes[1:], IMBALANCES.items()):
        values = column[name]
        axis.plot(events[shown], values[shown], color="tab:blue", lw=0.4, alpha=0.35)
        axis.plot(events[shown], moving_average(values, SMOOTHING)[shown], color="tab:blue",
                  lw=1.2, label=f"{SMOOTHING}-event mean")
        axis.axhline(0.0, color="grey", lw=0.6)
        axis.set_ylabel(name, fontsize="small")
        axis.set_title(label, fontsize="small", loc="left")
        axis.legend(loc="upper right", fontsize="x-small")
    axes[-1].set_xlabel("event (metric row)" + (f", every {stride}th drawn" if stride > 1 else ""))
    if len(metrics) == 0:
        prices.text(0.5, 0.5, "no metric rows: the file has no trade, or a side never held two levels",
                    transform=prices.transAxes, ha="center")

    return save_figure(figure, out, "book_metrics.png")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="?", type=pathlib.Path,
                        help="header-mapped recording (default: the bundled spot sample)")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    args = parser.parse_args(argv)
    path: pathlib.Path = args.csv or bundled(header_mapped_name("spot"))
    metrics = replay(path)
    picture = plot(metrics, f"{path.name}: {len(metrics)} metric rows", args.out)
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
