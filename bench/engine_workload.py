"""One call of one public operation, for timing whole processes from outside.

    python bench/engine_workload.py OPERATION PATH [--python-dir DIR]

OPERATION is one of the names below; PATH a header-mapped recording (plain or
compressed), or a positional one for compute_final_depth_snapshot. --python-dir puts a build's package first on the path, so that
two builds (the commit before a change and after it) can be timed in turn
with the same command line. compute_variables writes its diagnostic CSV into
a temporary directory that is removed afterwards.
"""

import argparse
import os
import sys
import tempfile

VARIABLES = [
    "bestAsk",
    "bestBid",
    "midPrice",
    "bestVolumeImbalance",
    "queueImbalance",
    "volumeImbalance",
    "gap",
    "isAggressorAsk",
]
SEVEN = [name for name in VARIABLES if name != "volumeImbalance"]


def run(operation: str, path: str, python_dir: str | None) -> None:
    import tessaline

    if python_dir and not os.path.abspath(tessaline.__file__).startswith(python_dir):
        raise SystemExit(f"tessaline came from {tessaline.__file__}, not from {python_dir}")

    simulator = tessaline.OrderBookSessionSimulator()
    calls = {
        "compute_backtest": lambda: simulator.compute_backtest(path, VARIABLES),
        "compute_variables": lambda: simulator.compute_variables(path, VARIABLES),
        "compute_final_depth_snapshot": lambda: simulator.compute_final_depth_snapshot(path),
        "replay_eight": lambda: tessaline.replay(path),
        "replay_seven": lambda: tessaline.replay(path, SEVEN),
        "replay_levels10": lambda: tessaline.replay(path, ["midPrice"], levels=10),
        "replay_every100": lambda: tessaline.replay(path, every=100),
        "replay_every1": lambda: tessaline.replay(path, every=1),
        "replay_every1e9": lambda: tessaline.replay(path, every=10**9),
        "final_book": lambda: tessaline.final_book(path),
        "book_effect": lambda: tessaline.book_effect(path),
        "check": lambda: tessaline.check(path),
    }
    calls[operation]()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("operation")
    parser.add_argument("path")
    parser.add_argument("--python-dir")
    args = parser.parse_args()
    python_dir = os.path.abspath(args.python_dir) if args.python_dir else None
    if python_dir:
        sys.path.insert(0, python_dir)
    path = os.path.abspath(args.path)
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)
        run(args.operation, path, python_dir)


if __name__ == "__main__":
    main()
