#!/usr/bin/env python3
"""Write synthetic, deterministic market-data recordings for tessaline.

The files have the shape of the recorder's output for the three markets:

* header-mapped: one file per market, ``<market>_<symbol>_<tag>.csv``, a depth
  snapshot followed by depth-update and trade rows, all 19 columns on every row;
* positional: three files per market, ``difference_depth_``, ``trade_`` and
  ``depth_snapshot_<market>_<symbol>_<tag>.csv``, each holding one stream with
  its own column set.

Both layouts carry the same events. The book behind them is simulated: a
snapshot of N levels a side around a start price, then depth messages that move
the best prices in a random walk, add, change and remove levels (mostly near the
top of the book), and delete some prices the book never had. Trades hit the
best bid or ask between messages and the next message shows the level they
left. The book is never crossed or locked once a message has been applied in
full. Output depends only on the arguments: same arguments, same bytes.

    python tools/generate_recording.py OUTDIR [--market spot|usd_m_futures|coin_m_futures|all]
        [--layout header|positional|both] [--size 5MB | --messages N]
        [--levels 1000] [--seed 1] [--tag sample] [--compress gz|zst] [--days 1]

``--size`` is the approximate size of the header-mapped file (also when only
the positional files are written); the loop stops after the first depth message
that reaches it. The positional depth files start right after the snapshot, so
snapshot plus updates replay without a gap in either layout.

``--compress gz`` writes ``.csv.gz`` files (gzip level 6) and ``--compress zst``
``.csv.zst`` files (Zstandard level 3, needs the ``zstandard`` package) in
place of the plain ones; ``--size`` still counts the text.

``--days N`` cuts one continuous recording into N consecutive daily files of
``--size`` or ``--messages`` each: the first opens with the snapshot, the
others continue its book, update ids, trade ids and clocks, as a recorder's
daily files do.
"""

import argparse
import bisect
import datetime
import math
import pathlib
import random
import re
import sys
from dataclasses import dataclass

HEADER_COLUMNS = (
    "StreamType", "Market", "TimestampOfReceive", "Stream", "EventType",
    "EventTime", "TransactionTime", "Symbol", "FirstUpdateId", "FinalUpdateId",
    "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity", "PSUnknownField",
    "TradeId", "IsBuyerMarketMaker", "MUnknownParameter", "XUnknownParameter",
)

# Positional column sets, by stream and market word.
DEPTH_COLUMNS = {
    "spot": ("TimestampOfReceive", "Stream", "EventType", "EventTime", "Symbol",
             "FirstUpdateId", "FinalUpdateId", "IsAsk", "Price", "Quantity"),
    "usd_m_futures": ("TimestampOfReceive", "Stream", "EventType", "EventTime",
                      "TransactionTime", "Symbol", "FirstUpdateId", "FinalUpdateId",
                      "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity"),
    "coin_m_futures": ("TimestampOfReceive", "Stream", "EventType", "EventTime",
                       "TransactionTime", "Symbol", "FirstUpdateId", "FinalUpdateId",
                       "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity",
                       "PSUnknownField"),
}
_TRADE_BASE = ("TimestampOfReceive", "Stream", "EventType", "EventTime",
               "TransactionTime", "Symbol", "TradeId", "Price", "Quantity",
               "IsBuyerMarketMaker")
TRADE_COLUMNS = {
    "spot": _TRADE_BASE + ("MUnknownParameter",),
    "usd_m_futures": _TRADE_BASE + ("XUnknownParameter",),
    "coin_m_futures": _TRADE_BASE + ("XUnknownParameter",),
}
SNAPSHOT_COLUMNS = {
    "spot": ("TimestampOfReceive", "LastUpdateId", "TimestampOfReceiveNs",
             "IsAsk", "Price", "Quantity"),
    "usd_m_futures": ("TimestampOfReceive", "LastUpdateId", "TimestampOfReceiveNs",
                      "TransactionTime", "MessageOutputTime", "IsAsk", "Price",
                      "Quantity"),
    "coin_m_futures": ("TimestampOfReceive", "LastUpdateId", "TimestampOfReceiveNs",
                       "TransactionTime", "MessageOutputTime", "Symbol", "Pair",
                       "IsAsk", "Price", "Quantity"),
}

MARKETS = ("spot", "usd_m_futures", "coin_m_futures")
LAYOUTS = ("header", "positional", "both")
DEFAULT_SIZE = 5 * 1024 * 1024
MAX_LEVELS = 100_000     # keeps the deepest snapshot bid well above zero

# Recorder clock: local receive time trails the exchange's event time by this much.
_LAG_MIN_MS, _LAG_MAX_MS = 1228, 1275
_START_MS = 1723161254000


@dataclass(frozen=True)
class Profile:
    """What differs between the three markets: names, number formats, pace."""

    word: str              # file-name word
    name: str              # Market column
    symbol: str            # Symbol column
    stream_symbol: str     # lower-case symbol in stream and file names
    depth_stream: str
    pair: str              # PSUnknownField / snapshot Pair (coin-margined only)
    futures: bool
    coin: bool
    price_places: int      # decimals that carry the tick
    price_pad: str         # zeros written after them
    qty_places: int        # decimals that carry the lot
    qty_pad: str
    start_bid: int         # in ticks
    level_gap: float       # mean distance between snapshot levels, ticks
    qty_median: float      # lots
    qty_sigma: float
    msg_gap_ms: float      # mean time between depth messages
    fixed_pace: bool       # depth messages every msg_gap_ms (spot's 100 ms stream)
    changes_mean: float    # level changes drawn per message
    near_levels: float     # mean rank of the levels that most changes touch
    p_move: float          # chance that a message moves the best prices
    step_mean: float       # mean size of such a move, ticks
    p_delete: float        # change removes an existing level
    p_absent: float        # change removes a price the book does not have
    p_insert: float        # change adds a level (the rest change a quantity)
    p_trades: float        # chance of a burst of trades before a message
    id_extra_mean: float   # update ids consumed beyond one per row
    depth_txn_lag: int     # EventTime - TransactionTime, upper bound, ms
    trade_txn_lag: int
    update_id_base: int
    trade_id_base: int


PROFILES = {
    "spot": Profile(
        word="spot", name="SPOT", symbol="BTCUSDT", stream_symbol="btcusdt",
        depth_stream="btcusdt@depth@100ms", pair="", futures=False, coin=False,
        price_places=2, price_pad="000000", qty_places=5, qty_pad="000",
        start_bid=6_183_000, level_gap=20.0, qty_median=800.0, qty_sigma=2.2,
        msg_gap_ms=100.0, fixed_pace=True, changes_mean=16.0, near_levels=12.0,
        p_move=0.55, step_mean=12.0, p_delete=0.28, p_absent=0.09, p_insert=0.30,
        p_trades=0.40, id_extra_mean=3.0, depth_txn_lag=0, trade_txn_lag=2,
        update_id_base=50_000_000_000, trade_id_base=3_700_000_000,
    ),
    "usd_m_futures": Profile(
        word="usd_m_futures", name="USD_M_FUTURES", symbol="BTCUSDT",
        stream_symbol="btcusdt", depth_stream="btcusdt@depth@0ms", pair="",
        futures=True, coin=False, price_places=1, price_pad="0", qty_places=3,
        qty_pad="", start_bid=618_000, level_gap=1.5, qty_median=60.0,
        qty_sigma=1.9, msg_gap_ms=50.0, fixed_pace=False, changes_mean=14.0,
        near_levels=10.0, p_move=0.30, step_mean=1.6, p_delete=0.21,
        p_absent=0.05, p_insert=0.22, p_trades=0.40, id_extra_mean=2000.0,
        depth_txn_lag=6, trade_txn_lag=0, update_id_base=5_100_000_000_000,
        trade_id_base=5_200_000_000,
    ),
    "coin_m_futures": Profile(
        word="coin_m_futures", name="COIN_M_FUTURES", symbol="BTCUSD_PERP",
        stream_symbol="btcusd_perp", depth_stream="btcusd_perp@depth@0ms",
        pair="BTCUSD", futures=True, coin=True, price_places=1, price_pad="",
        qty_places=0, qty_pad="", start_bid=618_040, level_gap=6.5,
        qty_median=25.0, qty_sigma=1.7, msg_gap_ms=14.0, fixed_pace=False,
        changes_mean=7.0, near_levels=8.0, p_move=0.25, step_mean=1.5,
        p_delete=0.26, p_absent=0.12, p_insert=0.28, p_trades=0.10,
        id_extra_mean=40.0, depth_txn_lag=12, trade_txn_lag=12,
        update_id_base=1_000_000_000_000, trade_id_base=840_000_000,
    ),
}


def header_file_name(market: str, tag: str) -> str:
    return f"{market}_{PROFILES[market].stream_symbol}_{tag}.csv"


def positional_file_names(market: str, tag: str) -> tuple[str, str, str]:
    """Depth-update, trade and snapshot file names, in that order."""
    base = f"{market}_{PROFILES[market].stream_symbol}_{tag}.csv"
    return (f"difference_depth_{base}", f"trade_{base}", f"depth_snapshot_{base}")


def parse_size(text: str) -> int:
    """'5MB' -> 5 MiB. Accepts a byte count or K/KB/M/MB/G/GB (powers of 1024)."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([kmg]?)(?:i?b)?\s*", text, re.IGNORECASE)
    if not m:
        raise ValueError(f"not a size: {text!r}")
    scale = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30}[m.group(2).lower()]
    size = int(float(m.group(1)) * scale)
    if size <= 0:
        raise ValueError(f"size must be positive: {text!r}")
    return size


def _decimal_formatter(places: int, pad: str):
    """Integer count of the smallest unit -> fixed-point string."""
    if places == 0:
        return str
    div = 10 ** places
    return lambda n: f"{n // div}.{n % div:0{places}d}{pad}"


class _PriceStrings(dict):
    """Tick -> price string, filled on first use (the walk revisits prices)."""

    def __init__(self, fmt):
        super().__init__()
        self._fmt = fmt

    def __missing__(self, tick):
        s = self[tick] = self._fmt(tick)
        return s


def _templates(columns, values):
    """Split one row kind into the text before IsAsk and after Quantity."""
    i = columns.index("IsAsk")
    assert columns[i + 1:i + 3] == ("Price", "Quantity")
    before = ",".join(values.get(c, "") for c in columns[:i])
    after = "".join("," + values.get(c, "") for c in columns[i + 3:])
    return (before + "," if i else ""), after + "\n"


def _plain_row(columns, values):
    return ",".join(values.get(c, "") for c in columns) + "\n"


COMPRESSIONS = ("gz", "zst")


def _open_text(path: pathlib.Path, compress: str | None):
    """A text file for writing, compressed when asked."""
    if compress is None:
        return open(path, "w", encoding="ascii", newline="\n")
    if compress == "gz":
        import gzip
        import io
        # mtime=0: no time of writing in the header, so the same arguments give the same bytes.
        raw = gzip.GzipFile(path, "wb", compresslevel=6, mtime=0)
        return io.TextIOWrapper(raw, encoding="ascii", newline="\n")
    if compress == "zst":
        import io
        try:
            import zstandard
        except ImportError as e:
            raise ValueError("--compress zst needs the zstandard package (pip install zstandard)") from e
        raw = open(path, "wb")
        writer = zstandard.ZstdCompressor(level=3, write_checksum=True).stream_writer(raw, closefd=True)
        return io.TextIOWrapper(writer, encoding="ascii", newline="\n")
    raise ValueError(f"unknown compression {compress!r}")


class _Sink:
    """A CSV file written in large blocks."""

    _FLUSH_AT = 1 << 23

    def __init__(self, path: pathlib.Path, header_columns, compress: str | None = None):
        if compress is not None:
            path = path.with_name(f"{path.name}.{compress}")
        self.path = path
        self._file = _open_text(path, compress)
        self._parts = [",".join(header_columns) + "\n"]
        self._pending = len(self._parts[0])

    def add(self, text: str) -> None:
        self._parts.append(text)
        self._pending += len(text)
        if self._pending >= self._FLUSH_AT:
            self._file.write("".join(self._parts))
            self._parts.clear()
            self._pending = 0

    def close(self) -> None:
        if self._file.closed:
            return
        self._file.write("".join(self._parts))
        self._parts.clear()
        self._file.close()


def _simulate(market, size_bytes, messages, levels, seed, header, depth_out, trade_out, snap_out,
              next_day=None):
    """Run one market's book and write its rows to the sinks given (None: skip).

    `size_bytes` or `messages` is the budget of one day. When a day has used
    it, `next_day()` gives the header, depth and trade sinks of the next day
    (None: no more days): the book, the ids and the clocks run on, so the
    next file continues the previous one without a snapshot.
    """
    prof = PROFILES[market]
    rng = random.Random(f"tessaline-recording:{market}:{seed}")
    r = rng.random
    log = math.log

    def geo(mean):
        # Exponential rounded down: small values most likely, mean about `mean`.
        return int(-mean * log(1.0 - r())) if mean > 0 else 0

    price_str = _PriceStrings(_decimal_formatter(prof.price_places, prof.price_pad))
    qty_fmt = _decimal_formatter(prof.qty_places, prof.qty_pad)
    zero = qty_fmt(0)

    # Quantities come from a fixed pool: cheap to draw, strings made once.
    pool_lots = [max(1, int(prof.qty_median * math.exp(prof.qty_sigma * rng.gauss(0.0, 1.0))))
                 for _ in range(4096)]
    pool_strs = [qty_fmt(q) for q in pool_lots]
    npool = len(pool_lots)

    # Book: one ascending list of keys per side with the best level last.
    # Bid keys are ticks, ask keys are negated ticks, so "deeper" is "smaller"
    # on both sides and the same code serves both.
    best_bid = prof.start_bid + int(r() * 1000)
    best_ask = best_bid + 1
    sides = []
    for best_key in (best_bid, -best_ask):
        keys, qty = [], {}
        k = best_key
        for _ in range(levels):
            keys.append(k)
            qty[k] = pool_lots[int(r() * npool)]
            k -= 1 + geo(prof.level_gap - 1.0)
        keys.reverse()
        sides.append((keys, qty))
    (bid_keys, bid_qty), (ask_keys, ask_qty) = sides

    # Snapshot.
    lag = _LAG_MIN_MS + int(r() * (_LAG_MAX_MS - _LAG_MIN_MS))
    recv = _START_MS + int(r() * 1000)
    snap_txn = recv + lag - int(r() * 20)
    last_update_id = prof.update_id_base + int(r() * 1_000_000_000)
    snap_values = {
        "StreamType": "DEPTH_SNAPSHOT", "Market": prof.name,
        "TimestampOfReceive": str(recv), "LastUpdateId": str(last_update_id),
        "TimestampOfReceiveNs": str(recv * 1_000_000 + int(r() * 1_000_000)),
    }
    if prof.futures:
        snap_values["TransactionTime"] = str(snap_txn)
        snap_values["MessageOutputTime"] = str(snap_txn + 4 + int(r() * 10))
    if prof.coin:
        snap_values["Symbol"] = prof.symbol
        snap_values["Pair"] = prof.pair
    snap_levels = [f"0,{price_str[k]},{qty_fmt(bid_qty[k])}" for k in reversed(bid_keys)]
    snap_levels += [f"1,{price_str[-k]},{qty_fmt(ask_qty[k])}" for k in reversed(ask_keys)]
    hpre, hpost = _templates(HEADER_COLUMNS, snap_values)
    header_bytes = len(",".join(HEADER_COLUMNS)) + 1
    chunk = hpre + (hpost + hpre).join(snap_levels) + hpost
    header_bytes += len(chunk)
    if header:
        header.add(chunk)
    if snap_out:
        ppre, ppost = _templates(SNAPSHOT_COLUMNS[market], snap_values)
        snap_out.add(ppre + (ppost + ppre).join(snap_levels) + ppost)

    # Row templates for trades and depth updates: the constant cells filled in,
    # str.format fields for the rest.
    trade_values = {
        "StreamType": "TRADE_STREAM", "Market": prof.name,
        "Stream": f"{prof.stream_symbol}@trade", "EventType": "trade",
        "Symbol": prof.symbol, "TimestampOfReceive": "{0}", "EventTime": "{1}",
        "TransactionTime": "{2}", "TradeId": "{3}", "Price": "{4}", "Quantity": "{5}",
        "IsBuyerMarketMaker": "{6}",
    }
    if prof.futures:
        trade_values["XUnknownParameter"] = "MARKET"
    else:
        trade_values["MUnknownParameter"] = "True"
    header_trade = _plain_row(HEADER_COLUMNS, trade_values).format
    positional_trade = _plain_row(TRADE_COLUMNS[market], trade_values).format
    depth_values = {
        "StreamType": "DIFFERENCE_DEPTH_STREAM", "Market": prof.name,
        "Stream": prof.depth_stream, "EventType": "depthUpdate", "Symbol": prof.symbol,
        "TimestampOfReceive": "{0}", "EventTime": "{1}", "FirstUpdateId": "{2}",
        "FinalUpdateId": "{3}",
    }
    if prof.futures:
        depth_values["TransactionTime"] = "{4}"
        depth_values["FinalUpdateIdInLastStream"] = "{5}"
    if prof.coin:
        depth_values["PSUnknownField"] = prof.pair
    header_depth, header_depth_end = _templates(HEADER_COLUMNS, depth_values)
    header_depth = header_depth.format
    positional_depth, positional_depth_end = _templates(DEPTH_COLUMNS[market], depth_values)
    positional_depth = positional_depth.format

    now = snap_txn + 20 + int(r() * 60)   # exchange clock, ms
    last_recv = recv
    prev_final = last_update_id
    trade_id = prof.trade_id_base + int(r() * 100_000_000)
    spread = 1
    pending = ({}, {})       # levels a trade has eaten into, by side: key -> lots left
    # Removals scale with the side's size over the snapshot's, so each side
    # settles near `levels` (inserts and removals balance there).
    p_del_per_level = prof.p_delete / levels
    p_absent = prof.p_absent
    p_insert = prof.p_insert
    near = prof.near_levels
    near_ticks = prof.near_levels * prof.level_gap
    far_ticks = near_ticks * 4
    extra_changes = prof.changes_mean - 1.0
    max_extra_changes = 39          # so at most 40 drawn changes a message
    p_trades, p_move, step_extra = prof.p_trades, prof.p_move, prof.step_mean - 1.0
    trade_gap = prof.msg_gap_ms * 0.3
    fixed_pace, gap_extra = prof.fixed_pace, prof.msg_gap_ms - 1.0
    depth_txn_span, trade_txn_span = prof.depth_txn_lag + 1, prof.trade_txn_lag + 1
    bids_best_first = not prof.futures
    n_messages = 0
    day_first_message = 0
    empty_header_bytes = len(",".join(HEADER_COLUMNS)) + 1

    def receive_time(event_time):
        nonlocal lag, last_recv
        lag = min(_LAG_MAX_MS, max(_LAG_MIN_MS, lag + int(r() * 5) - 2))
        last_recv = max(last_recv, event_time - lag)
        return last_recv

    while True:
        if messages is not None:
            day_done = n_messages - day_first_message >= messages
        else:
            day_done = header_bytes >= size_bytes
        if day_done:
            sinks = next_day() if next_day is not None else None
            if sinks is None:
                break
            header, depth_out, trade_out = sinks
            header_bytes = empty_header_bytes
            day_first_message = n_messages
            continue

        # Trades between the previous message and this one, at the best price.
        if n_messages and r() < p_trades:
            buyer_taker = r() < 0.5
            s = 1 if buyer_taker else 0
            keys, qty = sides[s]
            key = keys[-1]
            level = qty[key]
            price = price_str[-key if s else key]
            for _ in range(1 + min(4, geo(0.8))):
                if level <= 1:
                    break
                i = int(r() * npool)
                lots, lots_str = pool_lots[i], pool_strs[i]
                if lots >= level:
                    lots = 1 + int(r() * (level - 1))
                    lots_str = qty_fmt(lots)
                level -= lots
                now += int(r() * trade_gap)
                trade_id += 1
                fields = (receive_time(now), now,
                          now - int(r() * trade_txn_span), trade_id,
                          price, lots_str, 0 if buyer_taker else 1)
                row = header_trade(*fields)
                header_bytes += len(row)
                if header:
                    header.add(row)
                if trade_out:
                    trade_out.add(positional_trade(*fields))
            qty[key] = level
            pending[s][key] = level

        # One depth message: a dict of changes per side, key -> quantity string,
        # applied to the book as they are drawn so later draws see them.
        changes = ({}, {})
        for s in (0, 1):
            for key, lots in pending[s].items():
                changes[s][key] = qty_fmt(lots)
            pending[s].clear()

        if r() < 0.04:
            spread = 1 if r() < 0.7 else 2 + int(r() * 3)
        step = 0
        if r() < p_move:
            step = 1 + geo(step_extra)
            if r() < 0.5:
                step = -step
        new_bid = best_bid + step
        new_ask = new_bid + spread
        # Clear everything past the new best prices and make sure both exist.
        for s, target in ((0, new_bid), (1, -new_ask)):
            keys, qty = sides[s]
            ch = changes[s]
            while keys and keys[-1] > target:
                k = keys.pop()
                del qty[k]
                ch[k] = zero
            if not keys or keys[-1] != target:
                i = int(r() * npool)
                keys.append(target)
                qty[target] = pool_lots[i]
                ch[target] = pool_strs[i]
        best_bid, best_ask = new_bid, new_ask

        # The rest of the message: changes at or below the best prices only.
        n_changes = geo(extra_changes)
        if n_changes > max_extra_changes:
            n_changes = max_extra_changes
        for _ in range(1 + n_changes):
            s = 1 if r() < 0.5 else 0
            keys, qty = sides[s]
            ch = changes[s]
            n = len(keys)
            best = keys[-1]
            u = r()
            cut = p_del_per_level * n
            if cut > 0.6:
                cut = 0.6
            if u < cut:
                action = 0
            elif u < (cut := cut + p_absent):
                action = 1
            elif u < cut + p_insert:
                action = 2
            else:
                action = 3
            if action == 0 or action == 3:
                # Existing level: near the top mostly, anywhere sometimes.
                rank = int(-near * log(1.0 - r())) if r() < 0.7 else int(r() * n)
                if action == 0:
                    rank += 1            # the best level stays
                if rank >= n:
                    continue
                k = keys[n - 1 - rank]
                if action == 0:
                    del keys[n - 1 - rank]
                    del qty[k]
                    ch[k] = zero
                else:
                    i = int(r() * npool)
                    qty[k] = pool_lots[i]
                    ch[k] = pool_strs[i]
            elif action == 1:
                # A price the book does not hold: inside a gap or past the end.
                if r() < 0.5:
                    k = best - 1 - int(-near_ticks * log(1.0 - r()))
                    if k in qty:
                        k = keys[0] - 1 - int(-near_ticks * log(1.0 - r()))
                else:
                    k = keys[0] - 1 - int(-far_ticks * log(1.0 - r()))
                if (k > 0 or s) and k not in qty:
                    ch[k] = zero
            else:
                if r() < 0.7:
                    k = best - 1 - int(-near_ticks * log(1.0 - r()))
                else:
                    k = best - 1 - int(r() * (best - keys[0] + 1))
                stop = k - 8             # look a little deeper for a free price
                while k in qty and k > stop:
                    k -= 1
                if s == 0 and k <= 0:
                    continue
                i = int(r() * npool)
                if k not in qty:
                    bisect.insort(keys, k)
                qty[k] = pool_lots[i]
                ch[k] = pool_strs[i]

        # Rows: bids before asks; spot lists bids best first, futures by
        # rising price; asks rise in price on every market.
        bid_ch, ask_ch = changes
        bid_rows = [price_str[k] + "," + bid_ch[k]
                    for k in sorted(bid_ch, reverse=bids_best_first)]
        ask_rows = [price_str[-k] + "," + ask_ch[k] for k in sorted(ask_ch, reverse=True)]
        if not bid_rows and not ask_rows:
            # Every draw was skipped: requote the best bid instead.
            i = int(r() * npool)
            bid_qty[best_bid] = pool_lots[i]
            bid_rows.append(price_str[best_bid] + "," + pool_strs[i])
        n_rows = len(bid_rows) + len(ask_rows)

        now += 100 + int(r() * 3) - 1 if fixed_pace else 1 + geo(gap_extra)
        first = prev_final + 1
        final = first + n_rows - 1 + geo(prof.id_extra_mean)
        fields = (receive_time(now), now, first, final,
                  now - int(r() * depth_txn_span), prev_final)
        prev_final = final
        n_messages += 1

        chunk = _join_message(header_depth(*fields), header_depth_end, bid_rows, ask_rows)
        header_bytes += len(chunk)
        if header:
            header.add(chunk)
        if depth_out:
            depth_out.add(_join_message(positional_depth(*fields), positional_depth_end,
                                        bid_rows, ask_rows))


def day_tags(tag: str, days: int) -> list[str]:
    """The last file-name word of each of `days` consecutive days.

    A tag that is a date (YYYYMMDD) counts on in calendar days; any other tag
    gets the day's number (sample-1, sample-2, ...). One day keeps the tag.
    """
    if days == 1:
        return [tag]
    try:
        first = datetime.datetime.strptime(tag, "%Y%m%d").date() if re.fullmatch(r"\d{8}", tag) else None
    except ValueError:
        first = None
    if first is not None:
        return [(first + datetime.timedelta(days=i)).strftime("%Y%m%d") for i in range(days)]
    return [f"{tag}-{i + 1}" for i in range(days)]


def _open_sinks(outdir, market, layout, tag, compress, with_snapshot):
    """The sinks of one day's files, by kind; a later day has no snapshot file."""
    sinks = {}
    try:
        if layout in ("header", "both"):
            sinks["header"] = _Sink(outdir / header_file_name(market, tag), HEADER_COLUMNS, compress)
        if layout in ("positional", "both"):
            names = positional_file_names(market, tag)
            columns = (DEPTH_COLUMNS[market], TRADE_COLUMNS[market], SNAPSHOT_COLUMNS[market])
            for kind, name, cols in zip(("depth", "trade", "snapshot"), names, columns):
                if kind != "snapshot" or with_snapshot:
                    sinks[kind] = _Sink(outdir / name, cols, compress)
    except BaseException:
        for sink in sinks.values():
            sink.close()
        raise
    return sinks


def _write_market(outdir, market, layout, size_bytes, messages, levels, seed, tag, compress, days=1):
    tags = day_tags(tag, days)
    opened = [_open_sinks(outdir, market, layout, tags[0], compress, with_snapshot=True)]

    def next_day():
        # The finished day's files are closed before the next day's open.
        if len(opened) == len(tags):
            return None
        for sink in opened[-1].values():
            sink.close()
        opened.append(_open_sinks(outdir, market, layout, tags[len(opened)], compress, with_snapshot=False))
        day = opened[-1]
        return day.get("header"), day.get("depth"), day.get("trade")

    try:
        first = opened[0]
        _simulate(market, size_bytes, messages, levels, seed, first.get("header"),
                  first.get("depth"), first.get("trade"), first.get("snapshot"), next_day)
    finally:
        for day in opened:
            for sink in day.values():
                sink.close()
    return [sink.path for day in opened for sink in day.values()]


def _join_message(pre, post, bid_rows, ask_rows):
    parts = []
    if bid_rows:
        b = pre + "0,"
        parts.append(b + (post + b).join(bid_rows) + post)
    if ask_rows:
        a = pre + "1,"
        parts.append(a + (post + a).join(ask_rows) + post)
    return "".join(parts)


def generate(outdir, market="all", layout="both", size_bytes=None, messages=None,
             levels=1000, seed=1, tag="sample", compress=None, days=1) -> list[pathlib.Path]:
    """Write the recording files for one market or all three; return their paths.

    Stops after `messages` depth messages, or once the header-mapped file has
    reached `size_bytes` (5 MiB when neither is given). The events do not depend
    on `layout` or on which other markets are written. `compress` ("gz" or
    "zst") writes compressed files, named with that ending after ".csv".

    With `days` > 1 the recording is cut into that many consecutive daily
    files, each of `size_bytes` or `messages`, named by day_tags(): only the
    first opens with the snapshot (and has a positional snapshot file); each
    later one starts with the next event, so replaying the days one after the
    other replays one continuous book. Day 1 is the same bytes as a
    one-day recording of the same arguments.
    """
    if compress is not None and compress not in COMPRESSIONS:
        raise ValueError(f"unknown compression {compress!r}")
    if market != "all" and market not in MARKETS:
        raise ValueError(f"unknown market {market!r}")
    if layout not in LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}")
    if size_bytes is not None and messages is not None:
        raise ValueError("give size_bytes or messages, not both")
    if messages is None and size_bytes is None:
        size_bytes = DEFAULT_SIZE
    if messages is not None and messages < 0:
        raise ValueError("messages must not be negative")
    if size_bytes is not None and size_bytes <= 0:
        raise ValueError("size_bytes must be positive")
    if not 1 <= levels <= MAX_LEVELS:
        raise ValueError(f"levels must be between 1 and {MAX_LEVELS}")
    if not tag or re.search(r"[\\/\s]", tag):
        raise ValueError(f"bad tag {tag!r}")
    if days < 1:
        raise ValueError("days must be at least 1")
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    paths = []
    for m in (MARKETS if market == "all" else (market,)):
        paths += _write_market(outdir, m, layout, size_bytes, messages, levels, seed, tag, compress, days)
    return paths


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        description="Write deterministic synthetic market-data recordings.")
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--market", choices=MARKETS + ("all",), default="all")
    parser.add_argument("--layout", choices=LAYOUTS, default="both")
    amount = parser.add_mutually_exclusive_group()
    amount.add_argument("--size", type=parse_size,
                        help="approximate header-mapped file size, e.g. 5MB, 200KB, 1GB "
                             "(powers of 1024; default 5MB)")
    amount.add_argument("--messages", type=int, help="number of depth messages")
    parser.add_argument("--levels", type=int, default=1000,
                        help="snapshot levels a side (default 1000)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tag", default="sample", help="last file-name word")
    parser.add_argument("--compress", choices=COMPRESSIONS,
                        help="write .csv.gz (gzip -6) or .csv.zst (zstd -3) files")
    parser.add_argument("--days", type=int, default=1,
                        help="consecutive daily files, each of --size or --messages; only the "
                             "first has a snapshot (a date tag such as 20240808 counts on in "
                             "dates, any other tag gets -1, -2, ...)")
    args = parser.parse_args(argv)
    try:
        paths = generate(args.outdir, market=args.market, layout=args.layout,
                         size_bytes=args.size, messages=args.messages,
                         levels=args.levels, seed=args.seed, tag=args.tag,
                         compress=args.compress, days=args.days)
    except ValueError as e:
        parser.error(str(e))
    for p in paths:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
