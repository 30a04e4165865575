#!/usr/bin/env python3
"""tessaline.check on files of many symbols: its time must grow with the
rows, not with the square of the symbols, and stay within a few times
replay's on the same file.

    .venv/bin/python bench/bench_check_symbols.py [--symbols 5000,20000,100000] [--runs 3]
        [--cache-dir build/bench-data] [--out bench/results_check_symbols.md]

Each file holds, per symbol, two one-level SPOT depth messages and a trade
(three rows, about 280 bytes). Measured in this process, each the median of
--runs (wall and this process's CPU seconds, the check reading on two
threads), operations alternating run by run: ``tessaline.check(path)``,
``str()`` and ``to_dict()`` of its report, and ``tessaline.replay`` of the
same file: of its first symbol (``market="SPOT", symbol="S0USDT"``: a file of
many instruments is replayed one at a time), which reads every row as a
replay of the whole file does.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

from csv_fixtures import HEADER  # noqa: E402
from run_benchmarks import machine_description  # noqa: E402


def symbols_file(cache_dir: Path, symbols: int) -> Path:
    path = cache_dir / f"check-symbols-{symbols}.csv"
    if path.exists():
        return path
    cache_dir.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as out:
        out.write(HEADER + "\n")
        for i in range(symbols):
            name, receive = f"S{i}USDT", 1000 + i
            for side, first in ((0, 10), (1, 11)):
                out.write(f"DIFFERENCE_DEPTH_STREAM,SPOT,{receive},s@depth,depthUpdate,{receive - 5},,{name},"
                          f"{first},{first},,{side},{100.0 + side},1.0,,,,,\n")
            out.write(f"TRADE_STREAM,SPOT,{receive},s@trade,trade,{receive - 5},7,{name},,,,,100.0,0.5,,{i + 1},1,"
                      "True,MARKET\n")
    return path


def timed(call) -> tuple[float, float]:
    """Wall and CPU seconds of `call()`."""
    started, cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - started, time.process_time() - cpu


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--symbols", default="5000,20000,100000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cache-dir", type=Path, default=ROOT / "build" / "bench-data")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results_check_symbols.md")
    args = parser.parse_args(argv)

    import tessaline

    rows = []
    for symbols in (int(text) for text in args.symbols.split(",")):
        path = str(symbols_file(args.cache_dir, symbols))
        times: dict[str, list[tuple[float, float]]] = {"check": [], "str": [], "to_dict": [], "replay": []}
        for _ in range(args.runs):
            report = None

            def check() -> None:
                nonlocal report
                report = tessaline.check(path)

            times["check"].append(timed(check))
            times["str"].append(timed(lambda: str(report)))
            times["to_dict"].append(timed(lambda: report.to_dict()))
            times["replay"].append(timed(lambda: tessaline.replay(path, market="SPOT", symbol="S0USDT")))
        medians = {name: statistics.median(wall for wall, _ in values) for name, values in times.items()}
        medians |= {f"{name} cpu": statistics.median(cpu for _, cpu in values) for name, values in times.items()}
        rows.append((symbols, medians))
        print(symbols, {name: round(value, 3) for name, value in medians.items()}, file=sys.stderr, flush=True)

    lines = [f"# tessaline.check against the number of symbols ({args.runs} runs each, medians)", "",
             *machine_description(), "",
             "| symbols | check s (CPU) | replay s (CPU) | check / replay (wall, CPU) | str s (CPU) | "
             "to_dict s (CPU) | check CPU µs per symbol |",
             "|---|---|---|---|---|---|---|"]
    for symbols, m in rows:
        lines.append(f"| {symbols:,} | {m['check']:.3f} ({m['check cpu']:.3f}) | {m['replay']:.3f} "
                     f"({m['replay cpu']:.3f}) | {m['check'] / m['replay']:.2f}x, "
                     f"{m['check cpu'] / m['replay cpu']:.2f}x | {m['str']:.3f} ({m['str cpu']:.3f}) | "
                     f"{m['to_dict']:.3f} ({m['to_dict cpu']:.3f}) | {m['check cpu'] / symbols * 1e6:.1f} |")
    lines += ["", "Per symbol: two one-level SPOT depth messages and a trade. replay: of the first symbol "
              "(market=, symbol=), reading every row. The machine is shared: the spread between runs is large."]
    args.out.write_text("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
