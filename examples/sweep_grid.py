# mypy: disable-error-code="no-untyped-call"
"""Sweeps a grid of half spreads and inventory skews over one recording in
a single replay (tessaline.sweep), each quoting schedule under two queue
models, and draws the PnL surface and the band between the models.

    python examples/sweep_grid.py [CSV] [--every 100] [--out DIR]

CSV is a header-mapped recording (plain, .gz or .zst; the instrument's tick
and lot are taken from its market: spot BTCUSDT, USD-margined BTCUSDT or
coin-margined BTCUSD_PERP); without it the script uses the bundled
USD-margined sample.
Every strategy quotes both sides every --every ms, one lot each, post-only,
at most five lots long or short, and pays the recording's usual fees (maker
rebate 0.01 %, taker 0.04 %). The picture DIR/sweep_grid.png (DIR defaults
to examples/output/) shows, left, the net PnL over the grid under the
probabilistic queue (PowerQueue(2)) and, right, the net PnL against the half
spread for each skew: the band between the risk-averse queue (the order
waits behind everything that was there) and the probabilistic one.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
import numpy as np  # noqa: E402

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, header_mapped_name, save_figure  # noqa: E402

# tick, lot and contract size by the market word that starts a recording's name.
INSTRUMENTS = {
    "spot": (0.01, 0.00001, None),
    "usd_m_futures": (0.1, 0.001, None),
    "coin_m_futures": (0.1, 1.0, 100.0),
}
QUEUES: list[str | tessaline.PowerQueue] = ["risk_averse", tessaline.PowerQueue(2)]


def instrument(path: pathlib.Path) -> tuple[float, float, float | None]:
    for market, terms in INSTRUMENTS.items():
        if path.name.startswith(market):
            return terms
    raise SystemExit(f"{path.name}: the name does not start with a market ({', '.join(INSTRUMENTS)})")


def run(path: pathlib.Path, every: int) -> tuple[tessaline.SweepResult, np.ndarray, np.ndarray]:
    tick, lot, contract_size = instrument(path)
    halves = tick * np.array([0, 1, 2, 3, 5, 8, 12, 20, 30, 50])
    skews = np.linspace(0.0, 10 * tick / lot, 6)  # at most 10 ticks a lot of position
    half, skew = np.meshgrid(halves, skews, indexing="ij")
    result = tessaline.sweep(
        path, every=every, bid_offset=half.ravel(), ask_offset=half.ravel(), skew=skew.ravel(), qty=lot,
        max_position=5 * lot, tick_size=tick, lot_size=lot, contract_size=contract_size, order_latency=(5, 5),
        maker_fee=-0.0001, taker_fee=0.0004, queue=QUEUES)
    return result, halves, skews


def plot(result: tessaline.SweepResult, halves: np.ndarray, skews: np.ndarray, title: str) -> Figure:
    pnl = np.asarray(result["net_pnl"]).reshape(len(halves), len(skews), len(QUEUES))
    figure, (left, right) = plt.subplots(1, 2, figsize=(13, 5))
    surface = left.pcolormesh(np.arange(len(skews) + 1), np.arange(len(halves) + 1), pnl[:, :, 1], cmap="RdYlGn",
                              shading="flat")
    left.set_xticks(np.arange(len(skews)) + 0.5, [f"{s:g}" for s in skews])
    left.set_yticks(np.arange(len(halves)) + 0.5, [f"{h:g}" for h in halves])
    left.set_xlabel("skew (price per unit of position)")
    left.set_ylabel("half spread")
    left.set_title("net PnL, PowerQueue(2)")
    figure.colorbar(surface, ax=left)
    shown = [0, len(skews) // 2, len(skews) - 1]
    colours = plt.cm.viridis(np.linspace(0, 0.8, len(shown)))
    for index, colour in zip(shown, colours):
        skew = skews[index]
        low = np.minimum(pnl[:, index, 0], pnl[:, index, 1])
        high = np.maximum(pnl[:, index, 0], pnl[:, index, 1])
        right.fill_between(halves, low, high, color=colour, alpha=0.35)
        right.plot(halves, pnl[:, index, 0], color=colour, linestyle="--", linewidth=1)
        right.plot(halves, pnl[:, index, 1], color=colour, label=f"skew {skew:g}")
    right.axhline(0, color="grey", linewidth=0.8)
    right.set_xscale("symlog", linthresh=halves[1])
    right.set_xlim(0, halves[-1])
    right.set_xlabel("half spread")
    right.set_ylabel("net PnL")
    right.set_title("risk-averse (dashed) to PowerQueue(2) (solid)")
    right.legend(fontsize=8)
    figure.suptitle(title)
    return figure


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("csv", nargs="?", type=pathlib.Path, help="a header-mapped recording (default: the sample)")
    parser.add_argument("--every", type=int, default=100, help="ms between quote updates (default 100)")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="where the picture goes")
    args = parser.parse_args(argv)
    path = args.csv or bundled(header_mapped_name("usd_m_futures"))
    started = time.perf_counter()
    result, halves, skews = run(path, args.every)
    seconds = time.perf_counter() - started
    print(f"{len(result)} strategies x models over {path.name}: {result.steps} steps "
          f"in {seconds:.1f} s")
    print(result.best(by="net_pnl", n=5).to_pandas()[
        ["bid_offset", "skew", "queue", "net_pnl", "fills", "max_drawdown", "sharpe"]].to_string(index=False))
    picture = save_figure(plot(result, halves, skews, f"{path.name}, every {args.every} ms"), args.out,
                          "sweep_grid.png")
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
