"""The main job: replays the bundled sample recording of each market and shows
what a researcher looks at first: the metrics, a check of the recording
(tessaline.check) and the final book.

The sample files are made on first run by tools/generate_recording.py
(deterministic: the same bytes on every machine) into examples/data/
(see sample_data.py).
Pass a header-mapped CSV path to replay your own file instead.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import tessaline
from sample_data import MARKETS, bundled, header_mapped_name, positional_name
VARIABLES = ["bestAsk", "bestBid", "midPrice", "bestVolumeImbalance",
             "queueImbalance", "volumeImbalance", "gap", "isAggressorAsk"]


def show(path: pathlib.Path, depth_path: pathlib.Path | None) -> None:
    simulator = tessaline.OrderBookSessionSimulator()
    report = tessaline.check(path)  # reads the file as the replay does: plain, gzip or Zstandard
    print(f"== {path.name}: {report.rows} events")
    sys.stdout.flush()  # the module's timing lines go straight to the process's stdout
    started = time.perf_counter()
    rows = simulator.compute_variables(str(path), VARIABLES)
    seconds = time.perf_counter() - started
    print(f"{len(rows)} metric rows in {seconds * 1000:.1f} ms (load, replay and diagnostic CSV)")
    header = "".join(f"{name:>20}" for name in VARIABLES)
    print(header)
    for row in rows[:3] + rows[-2:]:
        print("".join(f"{value:>20.10g}" for value in row))
    if rows:
        best_ask, best_bid = rows[-1][0], rows[-1][1]
        print(f"final best bid / ask: {best_bid:.2f} / {best_ask:.2f}")
    print(report)
    if depth_path is not None:
        snapshot = simulator.compute_final_depth_snapshot(str(depth_path))
        print(f"depth-update file alone replays into {snapshot!r}; best levels:")
        for bid, ask in list(zip(snapshot.bids, snapshot.asks))[:3]:
            print(f"  {bid.quantity:>12g} @ {bid.price:<12.10g} | {ask.price:>12.10g} @ {ask.quantity:<12g}")
    print()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        description="Replays the bundled sample recording of each market (or FILE) and shows its metrics, "
                    "a check of the recording and the final book.")
    parser.add_argument("file", nargs="?", type=pathlib.Path, metavar="FILE",
                        help="a header-mapped recording (plain, gzip or Zstandard) to replay instead of the sample")
    args = parser.parse_args(argv)
    if args.file is not None:
        show(args.file, None)
        return 0
    for market in MARKETS:
        show(bundled(header_mapped_name(market)), bundled(positional_name("difference_depth", market)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
