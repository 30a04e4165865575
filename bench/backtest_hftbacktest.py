"""The quoting strategy of bench/bench_backtest.py in hftbacktest: our CSV
converted to its event arrays, the strategy as an ``njit`` function (in a
module of its own, so that numba can cache it), its no-partial-fill
exchange, risk-averse queue model and constant latencies. Imported only by
the benchmark's hftbacktest runs."""

from __future__ import annotations

import gzip

import numpy as np
import polars as pl
from hftbacktest import (BUY_EVENT, DEPTH_EVENT, EXCH_EVENT, FILLED, GTX, LIMIT, LOCAL_EVENT, NEW, SELL_EVENT,
                         TRADE_EVENT, BacktestAsset, HashMapMarketDepthBacktest)
from hftbacktest.binding import event_dtype
from numba import njit

COLUMNS = ["StreamType", "EventTime", "TransactionTime", "IsAsk", "Price", "Quantity", "IsBuyerMarketMaker"]


def convert(csv_path: str, npz_path: str, feed_latency: int) -> int:
    """Our header-mapped CSV as hftbacktest's event array, written to
    `npz_path` as its documentation writes them (``np.savez_compressed``,
    key ``data``). Every row is an exchange and a local event; snapshot
    levels are depth events into the empty book; a row's exchange time is
    its EventTime (a snapshot level's TransactionTime), held where it steps
    back in file order as the Backtest holds it; local time = exchange time
    + `feed_latency`. Returns the number of events."""
    source = gzip.open(csv_path, "rb").read() if csv_path.endswith(".gz") else csv_path
    frame = pl.read_csv(source, columns=COLUMNS, schema_overrides={
        "StreamType": pl.Utf8, "EventTime": pl.Int64, "TransactionTime": pl.Int64, "IsAsk": pl.Int8,
        "Price": pl.Float64, "Quantity": pl.Float64, "IsBuyerMarketMaker": pl.Int8})
    kind = frame["StreamType"].to_numpy()
    snapshot = kind == "DEPTH_SNAPSHOT"
    trade = kind == "TRADE_STREAM"
    exchange = np.where(snapshot, frame["TransactionTime"].fill_null(0).to_numpy(),
                        frame["EventTime"].fill_null(0).to_numpy()).astype(np.int64)
    exchange = np.maximum.accumulate(exchange)
    is_ask = frame["IsAsk"].fill_null(0).to_numpy() == 1
    seller = frame["IsBuyerMarketMaker"].fill_null(0).to_numpy() == 1  # the seller took
    events = np.zeros(len(frame), dtype=event_dtype)
    events["ev"] = np.where(trade, TRADE_EVENT | np.where(seller, SELL_EVENT, BUY_EVENT),
                            DEPTH_EVENT | np.where(is_ask, SELL_EVENT, BUY_EVENT)) | EXCH_EVENT | LOCAL_EVENT
    events["exch_ts"] = exchange
    events["local_ts"] = exchange + feed_latency
    events["px"] = frame["Price"].to_numpy()
    events["qty"] = frame["Quantity"].to_numpy()
    np.savez_compressed(npz_path, data=events)
    return len(events)


@njit(cache=True)
def quote(hbt, start, lot, max_lots, step, fills):
    """The quoting loop. hftbacktest keeps an order's id until the order is
    cleared, so each new order takes a new id; the fills are read from the
    orders at each step, before the ended ones are cleared. Returns (steps,
    fills written)."""
    limit = (max_lots - 0.5) * lot
    # Its clock starts at the first row's exchange time (set by the first
    # elapse), ours at its local time.
    hbt.elapse(0)
    if start > hbt.current_timestamp:
        hbt.elapse(start - hbt.current_timestamp)
    count = 0
    steps = 0
    next_id = 1
    bid_id = 0
    ask_id = 0
    while hbt.elapse(step) == 0:
        steps += 1
        orders = hbt.orders(0)
        values = orders.values()
        while values.has_next():
            order = values.get()
            if order.status == FILLED and count < fills.shape[0]:
                fills[count, 0] = order.order_id
                fills[count, 1] = order.side
                fills[count, 2] = order.exec_price_tick
                fills[count, 3] = order.exec_qty
                fills[count, 4] = order.exch_timestamp
                fills[count, 5] = order.local_timestamp
                count += 1
        hbt.clear_inactive_orders(0)
        depth = hbt.depth(0)
        bid = depth.best_bid
        ask = depth.best_ask
        position = hbt.position(0)
        if bid_id != 0 and bid_id in orders:
            if orders.get(bid_id).status == NEW:
                hbt.cancel(0, bid_id, False)
        if ask_id != 0 and ask_id in orders:
            if orders.get(ask_id).status == NEW:
                hbt.cancel(0, ask_id, False)
        if position < limit:
            bid_id = next_id
            next_id += 1
            hbt.submit_buy_order(0, bid_id, bid, lot, GTX, LIMIT, False)
        if position > -limit:
            ask_id = next_id
            next_id += 1
            hbt.submit_sell_order(0, ask_id, ask, lot, GTX, LIMIT, False)
    return steps, count


def run(events, *, tick: float, lot: float, entry_latency: int, response_latency: int, max_lots: int, step: int,
        max_fills: int = 1 << 20):
    """Builds the backtest over `events` and runs the strategy; returns
    (steps, fills as rows of order id, side (1 buy, -1 sell), price in ticks,
    quantity, exchange time, the order's local time)."""
    asset = (BacktestAsset().data([events]).linear_asset(1.0)
             .constant_order_latency(entry_latency, response_latency)
             .risk_adverse_queue_model().no_partial_fill_exchange().trading_value_fee_model(0.0, 0.0)
             .tick_size(tick).lot_size(lot).last_trades_capacity(0))
    hbt = HashMapMarketDepthBacktest([asset])
    fills = np.zeros((max_fills, 6))
    steps, count = quote(hbt, int(events["local_ts"][0]), lot, max_lots, step, fills)
    hbt.close()
    return steps, fills[:count]
