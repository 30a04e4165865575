"""The real recordings beside the project, replayed through all three operations.

Skipped where they are absent (a user's clone). The operations read the
recordings' .csv.gz files as they are (test_compressed.py compares that with
their decompressed copies). Each header-mapped recording is
also rewritten as one positional depth file (its snapshot and update levels,
trades left out), so that compute_final_depth_snapshot shows the book that
compute_variables ends with. The checks need no second implementation: row
counts read off the file, the final books and best prices of the recordings'
README, sorted sides without zero quantities, and the last metrics row worked
out again from the final book.
"""

import functools
import gzip
import operator
import re

import pytest

from tessaline import OrderBookSessionSimulator

from csv_fixtures import ALL_VARIABLES

TIMING = re.compile(r"Start timestamp \(ms\): -?\d+\nFinish timestamp \(ms\): -?\d+\nelapsed: \d+ ms\n")

# From the recordings' README: rows per kind (snapshot, depth update, trade),
# the final book (bids, asks, best bid, best ask) and the snapshot's best prices.
RECORDINGS = {
    "spot": dict(file="spot_btcusdt_20240808.csv", symbol="btcusdt", rows=(2000, 124073, 9757),
                 final=(1209, 2196, 61685.99, 61686.00), snapshot_best=(61837.63, 61837.64)),
    "usd_m_futures": dict(file="usd_m_futures_btcusdt_20240808.csv", symbol="btcusdt", rows=(2000, 443262, 21313),
                          final=(5018, 4578, 61659.7, 61659.8), snapshot_best=(61800.2, 61800.3)),
    "coin_m_futures": dict(file="coin_m_futures_btcusd_perp_20240808.csv", symbol="btcusd_perp",
                           rows=(2000, 295747, 2286), final=(1110, 1123, 61668.6, 61668.7),
                           snapshot_best=(61804.7, 61804.8)),
}

# Positional depth-update columns per market, as header-mapped column names.
DEPTH_LAYOUT = {
    "spot": ["TimestampOfReceive", "Stream", "EventType", "EventTime", "Symbol", "FirstUpdateId",
             "FinalUpdateId", "IsAsk", "Price", "Quantity"],
    "usd_m_futures": ["TimestampOfReceive", "Stream", "EventType", "EventTime", "TransactionTime", "Symbol",
                      "FirstUpdateId", "FinalUpdateId", "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity"],
}
DEPTH_LAYOUT["coin_m_futures"] = DEPTH_LAYOUT["usd_m_futures"] + ["PSUnknownField"]
INTEGER_COLUMNS = {"TimestampOfReceive", "EventTime", "TransactionTime", "FirstUpdateId", "FinalUpdateId",
                   "FinalUpdateIdInLastStream"}


@pytest.fixture(scope="session")
def recorded(recordings_dir):
    """recorded(relative name) -> path of the recording's .gz file."""
    return lambda relative: recordings_dir / (relative + ".gz")


def scan_and_rewrite(path, market, positional_path):
    """Counts the rows per kind, finds the first trade and the last trade's flag,
    and writes the level rows in the positional depth layout of `market`."""
    counts = {"DEPTH_SNAPSHOT": 0, "DIFFERENCE_DEPTH_STREAM": 0, "TRADE_STREAM": 0}
    first_trade = None
    last_flag = None
    with gzip.open(path, "rt", encoding="utf-8") as lines, open(positional_path, "w", encoding="utf-8") as out:
        header = next(lines).rstrip("\n").split(",")
        where = {name: i for i, name in enumerate(header)}
        layout = [(where[name], name in INTEGER_COLUMNS) for name in DEPTH_LAYOUT[market]]
        kind_at, flag_at = where["StreamType"], where["IsBuyerMarketMaker"]
        out.write(",".join(DEPTH_LAYOUT[market]) + "\n")
        for index, line in enumerate(lines):
            cells = line.rstrip("\n").split(",")
            cells += [""] * (len(header) - len(cells))
            kind = cells[kind_at]
            counts[kind] += 1
            if kind == "TRADE_STREAM":
                if first_trade is None:
                    first_trade = index
                last_flag = 1 if cells[flag_at] == "1" else 0
                continue
            row = [(cells[i] or "0") if integer else cells[i] for i, integer in layout]
            # A comma at the end of a line opens no cell: an empty last cell needs two.
            out.write(",".join(row) + ("," if row[-1] == "" else "") + "\n")
    return counts, first_trade, last_flag


def assert_sorted_without_zeros(snap):
    bid_prices = [level.price for level in snap.bids]
    ask_prices = [level.price for level in snap.asks]
    assert all(a > b for a, b in zip(bid_prices, bid_prices[1:])), "bids strictly descending"
    assert all(a < b for a, b in zip(ask_prices, ask_prices[1:])), "asks strictly ascending"
    assert all(level.quantity != 0.0 for level in snap.bids + snap.asks)
    assert all(not level.is_ask for level in snap.bids) and all(level.is_ask for level in snap.asks)


def metrics_of(snap, is_aggressor_ask):
    """The eight metrics of a book, worked out in the order the definitions give."""
    asks, bids = snap.asks, snap.bids
    a1, a2, b1, b2 = asks[0].price, asks[1].price, bids[0].price, bids[1].price
    qa, qb = asks[0].quantity, bids[0].quantity
    na, nb = len(asks), len(bids)
    bid_volume = functools.reduce(operator.add, (level.quantity for level in bids), 0.0)
    ask_volume = functools.reduce(operator.add, (level.quantity for level in asks), 0.0)
    return [a1, b1, (a1 + b1) * 0.5, (qb - qa) / (qb + qa), (nb - na) / (nb + na),
            (bid_volume - ask_volume) / (ask_volume + bid_volume), (a2 + b2) - (b1 + a1), is_aggressor_ask]


@pytest.mark.parametrize("market", list(RECORDINGS))
def test_header_mapped_recording(market, recorded, tmp_path, capfd):
    info = RECORDINGS[market]
    path = str(recorded(info["file"]))
    positional = tmp_path / f"difference_depth_{market}_{info['symbol']}_replayed.csv"
    counts, first_trade, last_flag = scan_and_rewrite(path, market, positional)
    assert (counts["DEPTH_SNAPSHOT"], counts["DIFFERENCE_DEPTH_STREAM"], counts["TRADE_STREAM"]) == info["rows"]
    events = sum(counts.values())
    sim = OrderBookSessionSimulator()

    rows = sim.compute_variables(path, ALL_VARIABLES)
    out, err = capfd.readouterr()
    assert TIMING.fullmatch(out) and err == ""
    # The snapshot leaves both sides deep, so every event from the first trade on yields a row.
    assert len(rows) == events - first_trade
    assert {row[7] for row in rows} <= {0, 1}
    assert all(-1.0 <= row[4] <= 1.0 for row in rows)

    assert sim.compute_backtest(path, ALL_VARIABLES) is None
    out, err = capfd.readouterr()
    assert TIMING.fullmatch(out) and err == ""

    snap = sim.compute_final_depth_snapshot(str(positional))
    assert capfd.readouterr() == ("", "")
    bids, asks, best_bid, best_ask = info["final"]
    assert repr(snap) == f"<FinalOrderBookSnapshot bids={bids} asks={asks}>"
    assert (snap.bids[0].price, snap.asks[0].price) == (best_bid, best_ask)
    assert_sorted_without_zeros(snap)
    assert rows[-1] == metrics_of(snap, last_flag)


POSITIONAL = [f"{stream}_{market}_{info['symbol']}_20240808.csv"
              for market, info in RECORDINGS.items()
              for stream in ("depth_snapshot", "difference_depth", "trade")]


@pytest.mark.parametrize("name", POSITIONAL)
def test_positional_recording(name, recorded, capfd):
    snap = OrderBookSessionSimulator().compute_final_depth_snapshot(str(recorded("positional/" + name)))
    assert capfd.readouterr() == ("", ""), "every row decodes"
    if name.startswith("trade_"):
        assert (snap.bids, snap.asks) == ([], [])
        return
    assert_sorted_without_zeros(snap)
    if name.startswith("depth_snapshot_"):
        market = next(m for m in RECORDINGS if name.startswith(f"depth_snapshot_{m}_"))
        assert (len(snap.bids), len(snap.asks)) == (1000, 1000)
        assert (snap.bids[0].price, snap.asks[0].price) == RECORDINGS[market]["snapshot_best"]
    else:
        # Updates alone, from an empty book: a partial book.
        assert snap.bids and snap.asks
