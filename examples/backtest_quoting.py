"""Quotes both sides of one instrument's book through a recording with
tessaline.Backtest, prints the run's statistics and draws its equity,
position and mid price.

    python examples/backtest_quoting.py [CSV] [--tick T] [--lot L] [--contract-size C]
        [--step MS] [--max-lots N] [--out DIR]

CSV (a header-mapped recording, plain, .gz or .zst) defaults to the bundled
USD-margined sample. Every --step ms of the strategy's clock it cancels its
two quotes and quotes one lot again at the best bid and the best ask,
post-only (GTX), while its position stays within --max-lots lots. Tick, lot
and contract size default by market (the real recordings' instruments). The
picture goes to DIR/backtest_quoting.png (DIR defaults to examples/output/).
"""

from __future__ import annotations

import argparse
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")

import tessaline  # noqa: E402
from sample_data import OUTPUT, bundled, header_mapped_name, save_figure  # noqa: E402

# market -> (tick size, lot size, contract size)
INSTRUMENTS = {
    "SPOT": (0.01, 0.00001, None),
    "USD_M_FUTURES": (0.1, 0.001, None),
    "COIN_M_FUTURES": (0.1, 1.0, 100.0),  # contracts of 100 USD
}


def market_of(path: pathlib.Path) -> str:
    """The market of the recording's first row (its second column)."""
    import gzip

    opener = gzip.open if path.suffix == ".gz" else open
    if path.suffix == ".zst":
        import zstandard

        with open(path, "rb") as raw, zstandard.ZstdDecompressor().stream_reader(raw) as reader:
            head = reader.read(1 << 16).decode("utf-8", "replace")
    else:
        with opener(path, "rt", encoding="utf-8", errors="replace") as text:
            head = text.read(1 << 16)
    first_row = head.splitlines()[1]
    return first_row.split(",")[1]


def quote(bt: tessaline.Backtest, step: int, lot: float, max_lots: int) -> int:
    """The quoting loop; returns the number of steps."""
    limit = (max_lots - 0.5) * lot  # half a lot short, so that float sums of the fills decide alike
    steps = 0
    while bt.elapse(step):
        steps += 1
        bid, ask = bt.best_bid, bt.best_ask
        bt.cancel(1)
        bt.cancel(2)
        if bt.position < limit:
            bt.buy(1, bid, lot, tif="GTX")
        if bt.position > -limit:
            bt.sell(2, ask, lot, tif="GTX")
    return steps


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("csv", nargs="?", type=pathlib.Path,
                        help="header-mapped recording (default: the bundled USD-margined sample)")
    parser.add_argument("--tick", type=float, help="tick size (default: by market)")
    parser.add_argument("--lot", type=float, help="lot size, also the quoted quantity (default: by market)")
    parser.add_argument("--contract-size", type=float, help="an inverse contract's value (default: by market)")
    parser.add_argument("--step", type=int, default=100, help="the strategy's step, in the recording's unit")
    parser.add_argument("--max-lots", type=int, default=5, help="the largest position, in lots")
    parser.add_argument("--out", type=pathlib.Path, default=OUTPUT, help="directory for the picture")
    args = parser.parse_args(argv)
    path: pathlib.Path = args.csv or bundled(header_mapped_name("usd_m_futures"))
    tick, lot, contract_size = INSTRUMENTS.get(market_of(path), INSTRUMENTS["USD_M_FUTURES"])
    tick = args.tick or tick
    lot = args.lot or lot
    contract_size = args.contract_size or contract_size

    bt = tessaline.Backtest(path, tick_size=tick, lot_size=lot, contract_size=contract_size,
                            maker_fee=-0.0001, taker_fee=0.0004, order_latency=(5, 5))
    steps = quote(bt, args.step, lot, args.max_lots)
    result = bt.result()
    print(f"{path.name}: {bt.market} {bt.symbol}, {steps} steps of {args.step}, "
          f"clock offset {bt.clock_offset}")
    print(result.stats())
    figure = result.plot()
    figure.suptitle(f"{path.name}: quoting one lot ({lot}) both sides every {args.step}")
    picture = save_figure(figure, args.out, "backtest_quoting.png")
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
