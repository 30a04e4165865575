"""Replay time of depth snapshots listed best first against the same levels worst first.

A recorded snapshot lists each side best first, so every level is the new
worst of its side; this measures that order against the reverse one, for
`compute_backtest` (a header-mapped snapshot) and `compute_final_depth_snapshot`
(a positional one), at a few sizes. Each figure is the median of --runs calls,
each in a fresh interpreter, and covers the call alone (the files are written
once and read from the page cache).

    .venv/bin/python bench/snapshot_order.py [--levels 100000 400000 1000000] [--runs 3]
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HEADER = (
    "StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,"
    "FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,PSUnknownField,"
    "TradeId,IsBuyerMarketMaker,MUnknownParameter,XUnknownParameter"
)
BEST_BID = 60000.0
BEST_ASK = 60000.1
TICK = 0.1


def ranks(levels: int, order: str) -> range:
    return range(levels) if order == "best-first" else range(levels - 1, -1, -1)


def level_prices(levels: int, order: str):
    """(is_ask, price) of every level: the bids, then the asks, each side in `order`."""
    for rank in ranks(levels, order):
        yield False, f"{BEST_BID - rank * TICK:.1f}"
    for rank in ranks(levels, order):
        yield True, f"{BEST_ASK + rank * TICK:.1f}"


def write_header_mapped(path: Path, levels: int, order: str) -> None:
    with path.open("w") as out:
        out.write(HEADER + "\n")
        for is_ask, price in level_prices(levels, order):
            out.write(f"DEPTH_SNAPSHOT,USD_M_FUTURES,1,,,,5,,,,,{int(is_ask)},{price},1.5,,,,,\n")


def write_positional(path: Path, levels: int, order: str) -> None:
    with path.open("w") as out:
        out.write("TimestampOfReceive,Stream,EventType,TransactionTime,LastUpdateId,IsAsk,Price,Quantity\n")
        for is_ask, price in level_prices(levels, order):
            out.write(f"1,,,5,,{int(is_ask)},{price},1.5\n")


CHILD = """
import sys, time, tessaline
op, path = sys.argv[1], sys.argv[2]
simulator = tessaline.OrderBookSessionSimulator()
start = time.perf_counter()
if op == "compute_backtest":
    simulator.compute_backtest(path, [])
else:
    snapshot = simulator.compute_final_depth_snapshot(path)
    assert len(snapshot.bids) == len(snapshot.asks) == int(sys.argv[3]), snapshot
print(time.perf_counter() - start, file=sys.stderr)
"""


def time_call(op: str, path: Path, levels: int, timeout: float) -> float | None:
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, op, str(path), str(levels)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              timeout=timeout, check=True)
    except subprocess.TimeoutExpired:
        return None
    return float(done.stderr.strip().splitlines()[-1])


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--levels", type=int, nargs="+", default=[100_000, 400_000, 1_000_000],
                        help="levels a side")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300, help="seconds allowed to one call")
    args = parser.parse_args(argv)

    print("| levels a side | call | best first (s) | worst first (s) | ratio |")
    print("|---:|---|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="snapshot-order-") as scratch:
        for levels in args.levels:
            files = {}
            for order in ("best-first", "worst-first"):
                header_mapped = Path(scratch) / f"{order}_{levels}.csv"
                positional = Path(scratch) / f"depth_snapshot_usd_m_futures_btcusdt_{order}_{levels}.csv"
                write_header_mapped(header_mapped, levels, order)
                write_positional(positional, levels, order)
                files[order] = {"compute_backtest": header_mapped, "compute_final_depth_snapshot": positional}
            for op in ("compute_backtest", "compute_final_depth_snapshot"):
                medians = {}
                for order in ("best-first", "worst-first"):
                    times = []
                    for _ in range(args.runs):
                        elapsed = time_call(op, files[order][op], levels, args.timeout)
                        if elapsed is None:
                            break
                        times.append(elapsed)
                    medians[order] = statistics.median(times) if len(times) == args.runs else None
                best, worst = medians["best-first"], medians["worst-first"]
                show = lambda value: f"{value:.3f}" if value is not None else f"> {args.timeout:.0f}"
                ratio = f"{best / worst:.2f}" if best is not None and worst else "-"
                print(f"| {levels:,} | {op} | {show(best)} | {show(worst)} | {ratio} |", flush=True)
            for order in files.values():
                for path in order.values():
                    path.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
