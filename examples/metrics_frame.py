"""Turns compute_variables output into a pandas DataFrame indexed by event, then
asks a first question of it: does an imbalance tell which way the mid price
moves next?

    python examples/metrics_frame.py [CSV] [--out DIR] [--buckets 5]

For each of the three imbalances, the events are split into quantile buckets of
the imbalance; per bucket the script prints how many events fall in it, the
share whose next mid-price change is upwards and the mean next change, and the
rank correlation of imbalance and next change. A bar chart of the up-shares
goes to DIR/imbalance_vs_next_move.png (DIR defaults to examples/output/).
"""

from __future__ import annotations

import argparse
import pathlib
import sys
from collections.abc import Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, header_mapped_name, save_figure  # noqa: E402

VARIABLES = ["bestAsk", "bestBid", "midPrice", "bestVolumeImbalance", "queueImbalance",
             "volumeImbalance", "gap", "isAggressorAsk"]
IMBALANCES = ["bestVolumeImbalance", "queueImbalance", "volumeImbalance"]


def to_frame(rows: Sequence[Sequence[float | int]], variables: Sequence[str]) -> pd.DataFrame:
    """compute_variables rows as a DataFrame: one column per variable, indexed by event.

    The index counts metric rows from 0. Every column is float except
    isAggressorAsk, which becomes bool.
    """
    if len(set(variables)) != len(variables):
        raise ValueError("variables must not repeat a name: the frame has one column per name")
    frame = pd.DataFrame(list(rows), columns=list(variables), dtype="float64")
    frame.index.name = "event"
    if "isAggressorAsk" in frame.columns:
        frame["isAggressorAsk"] = frame["isAggressorAsk"].astype(bool)
    return frame


def next_mid_change(mid: pd.Series) -> pd.Series:
    """For each event, the next non-zero change of the mid price after it (NaN when none follows)."""
    at_change = mid.where(mid.diff() != 0)
    next_mid = at_change.shift(-1).bfill()
    return (next_mid - mid).rename("nextMidChange")


def imbalance_table(frame: pd.DataFrame, column: str, buckets: int = 5) -> pd.DataFrame:
    """Events per quantile bucket of `column`, with the share of upward next moves and the mean move."""
    data = pd.DataFrame({"imbalance": frame[column], "move": next_mid_change(frame["midPrice"])}).dropna()
    data["up"] = data["move"] > 0
    if data["imbalance"].nunique() > 1:
        codes, edges = pd.qcut(data["imbalance"], buckets, labels=False, retbins=True, duplicates="drop")
        labels = [f"{low:.3g} to {high:.3g}" for low, high in zip(edges[:-1], edges[1:])]
        data["bucket"] = pd.Categorical.from_codes(codes.astype(int), pd.Index(labels))
    else:  # a constant imbalance cannot be cut into quantiles
        data["bucket"] = pd.Categorical([f"{value:.3g}" for value in data["imbalance"]])
    groups = data.groupby("bucket", observed=True)
    return pd.DataFrame({
        "events": groups.size(),
        "up_share": groups["up"].mean(),
        "mean_next_change": groups["move"].mean(),
    })


def rank_correlation(frame: pd.DataFrame, column: str) -> float:
    """Spearman correlation between `column` and the next mid-price change."""
    data = pd.DataFrame({"x": frame[column], "y": next_mid_change(frame["midPrice"])}).dropna()
    if len(data) < 2:
        return float("nan")
    ranks = data.rank()
    return float(ranks["x"].corr(ranks["y"]))


def plot(tables: dict[str, pd.DataFrame], title: str, out: pathlib.Path) -> pathlib.Path:
    figure, axes = plt.subplots(1, len(tables), figsize=(13, 4.2), sharey=True)
    for axis, (name, table) in zip(axes, tables.items()):
        labels = [str(bucket) for bucket in table.index]
        axis.bar(range(len(table)), table["up_share"], color="tab:blue")
        axis.axhline(0.5, color="grey", lw=0.8, ls="--")
        axis.set_xticks(range(len(table)), labels, rotation=30, ha="right", fontsize="x-small")
        axis.set_title(name, fontsize="small")
        axis.set_xlabel("imbalance bucket (quantiles)", fontsize="small")
    axes[0].set_ylabel("share of next mid changes that are up")
    axes[0].set_ylim(0, 1)
    figure.suptitle(title)
    return save_figure(figure, out, "imbalance_vs_next_move.png")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="?", type=pathlib.Path,
                        help="header-mapped recording (default: the bundled spot sample)")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    parser.add_argument("--buckets", type=int, default=5, help="quantile buckets per imbalance")
    args = parser.parse_args(argv)
    path: pathlib.Path = args.csv or bundled(header_mapped_name("spot"))

    print(f"replaying {path}", flush=True)
    rows = tessaline.OrderBookSessionSimulator().compute_variables(str(path), VARIABLES)
    frame = to_frame(rows, VARIABLES)
    pd.set_option("display.width", 140)
    pd.set_option("display.max_columns", 20)
    print(frame.head())
    moves = int((frame["midPrice"].diff().fillna(0) != 0).sum())
    print(f"... {len(frame)} events, the mid price moved {moves} times")

    tables: dict[str, pd.DataFrame] = {}
    for name in IMBALANCES:
        tables[name] = imbalance_table(frame, name, args.buckets)
        print(f"\n{name} vs next mid-price change (rank correlation {rank_correlation(frame, name):+.3f}):")
        print(tables[name].to_string(float_format=lambda value: f"{value:.4f}"))
    picture = plot(tables, f"{path.name}: which way does the mid move next?", args.out)
    print(f"\nwrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
