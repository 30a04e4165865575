"""Replays a positional depth recording to its final book and draws the book as
a depth chart: the cumulative quantity on offer against price, bids to the
left of the mid price, asks to the right.

    python examples/depth_chart.py [CSV] [--out DIR] [--window 0.25]

CSV is a positional file whose name carries its market and stream
(depth_snapshot_..., difference_depth_...); it defaults to the bundled spot
depth-update sample. The chart shows prices within --window percent of the
mid price and goes to DIR/depth_chart.png (DIR defaults to examples/output/).
"""

from __future__ import annotations

import argparse
import pathlib
import sys
from collections.abc import Sequence
from typing import NamedTuple

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, positional_name, save_figure  # noqa: E402


class Side(NamedTuple):
    """One side of the book, best level first, with the running total of quantity."""

    prices: npt.NDArray[np.float64]
    cumulative: npt.NDArray[np.float64]


def side(levels: Sequence[tessaline.OrderBookEntry]) -> Side:
    prices = np.fromiter((level.price for level in levels), dtype=np.float64, count=len(levels))
    quantities = np.fromiter((level.quantity for level in levels), dtype=np.float64, count=len(levels))
    return Side(prices, np.cumsum(quantities))


def within(levels: Side, low: float, high: float) -> Side:
    keep = (levels.prices >= low) & (levels.prices <= high)
    return Side(levels.prices[keep], levels.cumulative[keep])


def plot(snapshot: tessaline.FinalOrderBookSnapshot, title: str, window: float,
         out: pathlib.Path) -> pathlib.Path:
    """Draws the snapshot into out/depth_chart.png and returns its path."""
    bids, asks = side(snapshot.bids), side(snapshot.asks)
    figure, axis = plt.subplots(figsize=(11, 5.5))
    if len(bids.prices) and len(asks.prices):
        best_bid, best_ask = float(bids.prices[0]), float(asks.prices[0])
        mid = (best_bid + best_ask) / 2
        low, high = mid * (1 - window / 100), mid * (1 + window / 100)
        bids, asks = within(bids, low, best_bid), within(asks, best_ask, high)
        axis.axvline(mid, color="grey", lw=0.8, ls="--")
        axis.set_xlim(low, high)
        axis.set_title(f"{title}\nbest bid {best_bid:.10g}, best ask {best_ask:.10g}, "
                       f"spread {best_ask - best_bid:.6g}; prices within {window:g}% of the mid",
                       fontsize="medium")
    else:
        axis.set_title(f"{title}\none side of the book is empty", fontsize="medium")
    axis.step(bids.prices, bids.cumulative, where="post", color="tab:green", label="bids")
    axis.fill_between(bids.prices, bids.cumulative, step="post", color="tab:green", alpha=0.3)
    axis.step(asks.prices, asks.cumulative, where="post", color="tab:red", label="asks")
    axis.fill_between(asks.prices, asks.cumulative, step="post", color="tab:red", alpha=0.3)
    axis.ticklabel_format(axis="x", useOffset=False, style="plain")
    axis.set_xlabel("price")
    axis.set_ylabel("cumulative quantity from the best level")
    axis.set_ylim(bottom=0)
    axis.legend(loc="upper center")
    return save_figure(figure, out, "depth_chart.png")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="?", type=pathlib.Path,
                        help="positional depth recording (default: the bundled spot depth updates)")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    parser.add_argument("--window", type=float, default=0.25, help="price range shown, percent of the mid")
    args = parser.parse_args(argv)
    path: pathlib.Path = args.csv or bundled(positional_name("difference_depth", "spot"))

    print(f"replaying {path}", flush=True)
    snapshot = tessaline.OrderBookSessionSimulator().compute_final_depth_snapshot(str(path))
    print(f"final book: {snapshot!r}")
    if not snapshot.bids and not snapshot.asks:
        print("the replay left an empty book (see the Exception: line above, if any)", file=sys.stderr)
    picture = plot(snapshot, f"{path.name}: {len(snapshot.bids)} bid and {len(snapshot.asks)} ask levels",
                   args.window, args.out)
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
