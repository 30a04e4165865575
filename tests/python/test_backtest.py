"""tessaline.Backtest over small recordings written in the test: the
package's rules (instrument, times, contracts, arguments), the results'
protocol, days continued, and the real recordings end to end. The matching
itself is tested natively (tests/cpp/test_backtest_*.cpp)."""

from __future__ import annotations

import math
import random

import numpy as np
import pytest

import tessaline
from csv_fixtures import HEADER


def snapshot_row(is_ask, price, qty, *, recv=1000, tt=2000, market="USD_M_FUTURES", symbol=""):
    return f"DEPTH_SNAPSHOT,{market},{recv},,,,{tt},{symbol},,,,{int(is_ask)},{price},{qty},,,,,"


def depth_row(is_ask, price, qty, *, recv, event, update_id, market="USD_M_FUTURES", symbol="BTCUSDT"):
    return (f"DIFFERENCE_DEPTH_STREAM,{market},{recv},s,depthUpdate,{event},{event},{symbol},{update_id},"
            f"{update_id},{update_id - 1},{int(is_ask)},{price},{qty},,,,,")


def trade_row(buyer_is_maker, price, qty, *, recv, event, market="USD_M_FUTURES", symbol="BTCUSDT"):
    return (f"TRADE_STREAM,{market},{recv},t,trade,{event},{event},{symbol},,,,,{price},{qty},,1,"
            f"{int(buyer_is_maker)},,MARKET")


def write(path, rows):
    path.write_text("\n".join([HEADER, *rows]) + "\n", encoding="utf-8")
    return str(path)


def walk_rows(seed=3, messages=400, *, start=10_000, lag=1000, market="USD_M_FUTURES", symbol="BTCUSDT"):
    """A snapshot, then depth messages around a walking mid (bids before
    asks, no level left crossed at a message's end) and trades; receive
    times `lag` before the event times."""
    rng = random.Random(seed)
    mid = 1000
    bids = {mid - i: 3.0 for i in range(1, 6)}
    asks = {mid + i: 3.0 for i in range(1, 6)}
    snap_symbol = symbol if market == "COIN_M_FUTURES" else ""
    rows = [snapshot_row(False, p, q, recv=start - lag, tt=start, market=market, symbol=snap_symbol)
            for p, q in sorted(bids.items(), reverse=True)]
    rows += [snapshot_row(True, p, q, recv=start - lag, tt=start, market=market, symbol=snap_symbol)
             for p, q in sorted(asks.items())]
    time = start
    for update_id in range(1, messages + 1):
        time += rng.randint(5, 60)
        mid += rng.choice((-1, 0, 0, 1))
        changes = []
        for price in [p for p in bids if p >= mid]:
            del bids[price]
            changes.append((False, price, 0))
        for price in [p for p in asks if p <= mid]:
            del asks[price]
            changes.append((True, price, 0))
        for _ in range(rng.randint(1, 4)):
            is_ask = rng.random() < 0.5
            price = mid + rng.randint(1, 4) if is_ask else mid - rng.randint(1, 4)
            qty = float(rng.randint(0, 5))
            side = asks if is_ask else bids
            if qty == 0:
                side.pop(price, None)
            else:
                side[price] = qty
            changes.append((is_ask, price, qty))
        changes.sort(key=lambda change: change[0])  # bids before asks
        recv = time - lag + rng.randint(0, 3)
        rows += [depth_row(a, p, q, recv=recv, event=time, update_id=update_id, market=market, symbol=symbol)
                 for a, p, q in changes]
        if rng.random() < 0.4:
            sell = rng.random() < 0.5
            rows.append(trade_row(sell, mid - 1 if sell else mid + 1, float(rng.randint(1, 6)),
                                  recv=recv, event=time, market=market, symbol=symbol))
    return rows


def quote(bt, step=100):
    """The issue's loop: cancel and re-quote both sides at the best prices."""
    steps = 0
    while bt.elapse(step):
        steps += 1
        bid, ask = bt.best_bid, bt.best_ask
        assert bid < ask
        bt.cancel(1)
        bt.cancel(2)
        if bt.position < 5:
            bt.buy(1, bid, 1.0, tif="GTX")
        if bt.position > -5:
            bt.sell(2, ask, 1.0, tif="GTX")
    return steps


def test_quoting_loop_fills_add_up_and_results_convert(tmp_path):
    path = write(tmp_path / "walk.csv", walk_rows())
    bt = tessaline.Backtest(path, tick_size=1, lot_size=1, maker_fee=-0.0001, taker_fee=0.0005,
                            initial_balance=1000, order_latency=(3, 2))
    steps = quote(bt)
    result = bt.result()
    fills = result.fills.to_pandas()
    assert len(fills) > 10
    signed = np.where(fills["side"] == "buy", fills["quantity"], -fills["quantity"])
    assert signed.sum() == pytest.approx(bt.position)
    assert 1000 - (signed * fills["price"] + fills["fee"]).sum() == pytest.approx(bt.balance)
    assert list(fills.columns) == ["order_id", "side", "price", "quantity", "maker", "fee", "exchange_time",
                                   "local_time", "position", "balance"]
    assert (fills["local_time"] == fills["exchange_time"] + 2).all()
    records = result.records.to_pandas()
    assert len(records) == steps + 1
    assert list(records.columns) == ["local_time", "best_bid", "best_ask", "position", "balance", "fees", "equity",
                                     "open_orders"]
    stats = result.stats()
    assert stats.fills == len(fills)
    assert stats.net_pnl == pytest.approx(bt.equity - 1000)
    assert stats.gross_pnl == pytest.approx(stats.net_pnl + stats.fees)
    assert set(stats.to_dict()) >= {"net_pnl", "sharpe", "max_drawdown"}
    assert "net_pnl" in str(stats)
    pyarrow = pytest.importorskip("pyarrow")
    assert pyarrow.table(result.fills).num_rows == len(fills)


def test_the_strategys_view(tmp_path):
    rows = [snapshot_row(False, 99, 2), snapshot_row(False, 98, 3), snapshot_row(True, 101, 4),
            trade_row(True, 99, 0.5, recv=1500, event=2600),
            depth_row(False, 100, 1, recv=2000, event=3000, update_id=7)]
    bt = tessaline.Backtest(write(tmp_path / "view.csv", rows), tick_size=1, lot_size=0.5)
    assert bt.clock_offset == 1100  # the trade: received 1100 before it happened
    assert bt.now == 1000 + 1100
    assert bt.elapse(0)
    assert (bt.best_bid, bt.best_ask, bt.best_bid_qty, bt.best_ask_qty) == (99, 101, 2, 4)
    depth = bt.depth(3)
    np.testing.assert_array_equal(depth[:, 0], [101, 4, 99, 2])
    assert math.isnan(depth[0, 1]) and depth[2, 1] == 98
    assert bt.qty_at(98, "bid") == 3 and bt.qty_at(101, tessaline.BookSide.ASK) == 4 and bt.qty_at(97, "buy") == 0
    assert bt.wait() and bt.now == 2600 + 0  # the trade reaches the strategy at 1500 + 1100
    trades = bt.trades().to_pandas()
    assert trades["side"].tolist() == ["sell"] and trades["price"].tolist() == [99]
    assert len(bt.trades()) == 0
    assert not bt.wait() and bt.best_bid == 100
    assert not bt.elapse(10)


def test_feed_latency_is_event_time_plus_it(tmp_path):
    path = write(tmp_path / "walk.csv", walk_rows(messages=20))
    bt = tessaline.Backtest(path, tick_size=1, lot_size=1, feed_latency=7)
    assert bt.clock_offset == 0
    assert bt.now == 10_000 + 7


def test_orders_listing_and_ids(tmp_path):
    bt = tessaline.Backtest(write(tmp_path / "walk.csv", walk_rows(messages=50)), tick_size=1, lot_size=1,
                            order_latency=(5, 5))
    bt.elapse(10)
    bt.buy(1, bt.best_bid, 2)
    with pytest.raises(ValueError, match="order id 1 is live"):
        bt.buy(1, bt.best_bid - 1, 2)
    with pytest.raises(ValueError, match="under one lot"):
        bt.sell(3, bt.best_ask, 0.4)
    [order] = bt.orders
    assert (order.order_id, order.status, order.side, order.quantity, order.leaves) == (1, "sent", "buy", 2, 2)
    bt.elapse(20)
    [order] = bt.orders
    assert order.status == "open" and order.queue_ahead >= 0
    bt.cancel(1)
    bt.cancel(42)  # unknown: nothing
    bt.buy(1, bt.best_bid - 2, 1)  # a cancelled id may be used again at once
    bt.elapse(20)
    assert [(o.status, o.quantity) for o in bt.orders] == [("cancelled", 2), ("open", 1)]
    bt.elapse(1)
    assert [o.status for o in bt.orders] == ["open"]


@pytest.mark.parametrize("kwargs, message", [
    ({"tick_size": 0}, "tick_size"),
    ({"lot_size": -1}, "lot_size"),
    ({"order_latency": (-1, 0)}, "entry latency"),
    ({"order_latency": 5}, "order_latency"),
    ({"feed_latency": "live"}, "feed_latency"),
    ({"queue": "optimistic"}, "queue"),
    ({"contract": "quanto"}, "contract"),
    ({"market": "FUTURES"}, "market"),
    ({"maker_fee": math.nan}, "maker_fee"),
    ({"funding": [(5, "x")]}, "funding rate"),
])
def test_bad_arguments_are_value_errors(tmp_path, kwargs, message):
    path = write(tmp_path / "walk.csv", walk_rows(messages=5))
    arguments = {"tick_size": 1, "lot_size": 1, **kwargs}
    with pytest.raises(ValueError, match=message):
        tessaline.Backtest(path, **arguments)


@pytest.mark.parametrize("call, error, message", [
    # The per-step calls check plain ints, floats and strs first: what they refuse, they refuse as the full checks.
    (lambda bt: bt.buy(1, math.inf, 1.0), ValueError, "price must be a finite number"),
    (lambda bt: bt.sell(1, math.nan, 1.0, tif="GTX"), ValueError, "price must be a finite number"),
    (lambda bt: bt.buy(1, np.float64(math.inf), 1.0), ValueError, "price must be a finite number"),
    (lambda bt: bt.buy(1, True, 1.0), ValueError, "price must be a finite number"),
    (lambda bt: bt.sell(1, 1001.0, 1.0, tif="gtx"), ValueError, "tif must be one of"),
    (lambda bt: bt.buy(1, 999.0, 1.0, kind="stop"), ValueError, "kind must be"),
    (lambda bt: bt.buy(1, 999.0, 0.4), ValueError, "under one lot"),
    (lambda bt: bt.elapse(-1), ValueError, "duration"),
    (lambda bt: bt.elapse(1.5), ValueError, "duration"),
    (lambda bt: bt.elapse(True), ValueError, "duration"),
    (lambda bt: bt.cancel("1"), TypeError, "incompatible function arguments"),
])
def test_per_step_calls_refuse_what_the_checks_refuse(tmp_path, call, error, message):
    bt = tessaline.Backtest(write(tmp_path / "walk.csv", walk_rows(messages=20)), tick_size=1, lot_size=1)
    bt.elapse(10)
    with pytest.raises(error, match=message):
        call(bt)
    assert bt.orders == []


@pytest.mark.parametrize("price, qty", [(999.0, 1.0), (np.float64(999), np.float64(1)), (999, 1)])
def test_a_price_and_quantity_of_any_real_type_make_the_same_order(tmp_path, price, qty):
    bt = tessaline.Backtest(write(tmp_path / "walk.csv", walk_rows(messages=20)), tick_size=1, lot_size=1)
    bt.elapse(10)
    bt.buy(7, price, qty, tif="GTX")
    [order] = bt.orders
    assert (order.order_id, order.side, order.price, order.quantity) == (7, "buy", 999.0, 1.0)


@pytest.mark.parametrize("make", [lambda: tessaline.PowerQueue(2, norm=4), lambda: tessaline.LogQueue(norm=3),
                                  lambda: tessaline.PowerQueue(-1)])
def test_bad_queue_models(make):
    with pytest.raises(ValueError, match="Queue"):
        make()


def test_missing_file_names_it(tmp_path):
    with pytest.raises(FileNotFoundError, match="nope.csv"):
        tessaline.Backtest(tmp_path / "nope.csv", tick_size=1, lot_size=1)


def test_instrument_choice(tmp_path):
    rows = [depth_row(False, 99, 1, recv=1, event=2, update_id=1, symbol="BTCUSDT"),
            depth_row(False, 9, 1, recv=1, event=2, update_id=1, symbol="ETHUSDT"),
            depth_row(True, 11, 1, recv=1, event=3, update_id=2, symbol="ETHUSDT")]
    path = write(tmp_path / "two.csv", rows)
    with pytest.raises(ValueError, match="BTCUSDT.*ETHUSDT.*market= and symbol="):
        tessaline.Backtest(path, tick_size=1, lot_size=1)
    bt = tessaline.Backtest(path, tick_size=1, lot_size=1, symbol="ETHUSDT")
    assert (bt.market, bt.symbol) == ("USD_M_FUTURES", "ETHUSDT")
    bt.elapse(10)
    assert (bt.best_bid, bt.best_ask) == (9, 11)
    with pytest.raises(ValueError, match="no rows of market=SPOT"):
        tessaline.Backtest(path, tick_size=1, lot_size=1, market="SPOT")
    unattributable = write(tmp_path / "snap.csv", [snapshot_row(False, 5, 1), *rows])
    with pytest.raises(ValueError, match="cannot be attributed"):
        tessaline.Backtest(unattributable, tick_size=1, lot_size=1, symbol="BTCUSDT")


def test_contract_by_market(tmp_path):
    path = write(tmp_path / "coin.csv", walk_rows(messages=30, market="COIN_M_FUTURES", symbol="BTCUSD_PERP"))
    with pytest.raises(ValueError, match="contract_size"):
        tessaline.Backtest(path, tick_size=1, lot_size=1)
    bt = tessaline.Backtest(path, tick_size=1, lot_size=1, contract_size=100)
    assert bt.contract == "inverse"
    bt.elapse(10)
    ask = bt.best_ask
    bt.buy(1, ask, 2, tif="IOC")
    bt.elapse(10)
    assert bt.position == 2
    assert bt.balance == pytest.approx(2 * 100 / ask)  # inverse: balance += q·c/p
    usd = tessaline.Backtest(write(tmp_path / "usd.csv", walk_rows(messages=5)), tick_size=1, lot_size=1)
    assert usd.contract == "linear"


@pytest.mark.parametrize("tif, resting, crossing", [
    ("GTC", ("open", 0.0), ("partially_filled", 3.0)),
    ("GTX", ("open", 0.0), ("expired", 0.0)),
    ("IOC", ("expired", 0.0), ("expired", 3.0)),
    ("FOK", ("expired", 0.0), ("expired", 0.0)),
])
def test_each_time_in_force_reaches_the_exchange_as_itself(tmp_path, tif, resting, crossing):
    """A buy at the best bid, and one for more than the best ask holds (3) at that ask."""
    path = write(tmp_path / "tif.csv", walk_rows(messages=30))
    for at_ask, expected in [(False, resting), (True, crossing)]:
        bt = tessaline.Backtest(path, tick_size=1, lot_size=1, partial_fills=True)
        bt.elapse(1)
        bt.buy(1, bt.best_ask if at_ask else bt.best_bid, 5.0 if at_ask else 1.0, tif=tif)
        bt.elapse(1)
        assert [(order.status, order.executed_quantity) for order in bt.orders] == [expected]


def test_days_continued_equal_one_file(tmp_path):
    rows = walk_rows(messages=600)
    cut = len(rows) // 2
    while rows[cut].split(",")[9] == rows[cut - 1].split(",")[9]:  # not inside a message
        cut += 1
    whole = write(tmp_path / "whole.csv", rows)
    first = write(tmp_path / "day1.csv", rows[:cut])
    second = write(tmp_path / "day2.csv", rows[cut:])
    results = []
    for paths in (whole, [first, second]):
        bt = tessaline.Backtest(paths, tick_size=1, lot_size=1, feed_latency=4, order_latency=(2, 3),
                                queue=tessaline.PowerQueue(2))
        quote(bt)
        results.append(bt.result().fills.to_pandas())
    assert len(results[0]) > 10
    assert results[0].equals(results[1])


def with_snapshot_at_first_update(rows):
    """The rows with the snapshot stamped at the first depth update's times,
    so that a start state standing at that row's times is the same book at
    the same moment."""
    first = next(row.split(",") for row in rows if row.startswith("DIFFERENCE_DEPTH_STREAM"))
    out = []
    for row in rows:
        cells = row.split(",")
        if cells[0] == "DEPTH_SNAPSHOT":
            cells[2], cells[6] = first[2], first[5]
        out.append(",".join(cells))
    return out


def test_start_state_equals_the_snapshot_it_stands_for(tmp_path):
    rows = with_snapshot_at_first_update(walk_rows(messages=500))
    snapshot = [row for row in rows if row.startswith("DEPTH_SNAPSHOT")]
    levels = [(float(cells[12]), float(cells[13]), cells[11] == "1") for cells in (row.split(",") for row in snapshot)]
    state = tessaline.BookState(bids=[(p, q) for p, q, ask in levels if not ask],
                                asks=[(p, q) for p, q, ask in levels if ask])
    whole = write(tmp_path / "whole.csv", rows)
    updates = write(tmp_path / "updates.csv", rows[len(snapshot):])
    results = []
    for path, start in ((whole, None), (updates, state)):
        bt = tessaline.Backtest(path, tick_size=1, lot_size=1, feed_latency=4, order_latency=(2, 3), start=start)
        quote(bt)
        results.append(bt.result())
    assert len(results[0].fills) > 10
    assert results[0].fills.to_pandas().equals(results[1].fills.to_pandas())
    assert results[0].records.to_pandas().equals(results[1].records.to_pandas())
    with pytest.warns(UserWarning, match="opens with a depth snapshot"):  # the replay's rule for a start
        tessaline.Backtest(whole, tick_size=1, lot_size=1, start=state)
    with pytest.raises(TypeError, match="start must be a BookState"):
        tessaline.Backtest(whole, tick_size=1, lot_size=1, start={"bids": []})


def test_days_out_of_order_or_twice_are_refused(tmp_path):
    rows = walk_rows(messages=300)
    cut = len(rows) // 2
    while rows[cut].split(",")[9] == rows[cut - 1].split(",")[9]:  # not inside a message
        cut += 1
    first = write(tmp_path / "day1.csv", rows[:cut])
    second = write(tmp_path / "day2.csv", rows[cut:])
    for days, message in (([second, first], "day 0 .*day2.csv.* and day 1 .*day1.csv.* out of order"),
                          ([first, first], "given twice")):
        with pytest.raises(ValueError, match=message):
            tessaline.Backtest(days, tick_size=1, lot_size=1)
    bt = tessaline.Backtest([first, second], tick_size=1, lot_size=1)
    quote(bt)
    assert len(bt.clock_offset) == 2 and all(900 <= offset <= 1100 for offset in bt.clock_offset)


def test_bad_rows_are_skipped_with_a_warning(tmp_path):
    rows = walk_rows(messages=30)
    rows.insert(15, "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,oops")
    with pytest.warns(RuntimeWarning, match="bad.csv: 1 row.*line 17"):
        bt = tessaline.Backtest(write(tmp_path / "bad.csv", rows), tick_size=1, lot_size=1)
    assert quote(bt) > 0
    assert bt.bad_lines.count == 1 and bt.bad_lines.first[0].line_number == 17
    day2 = write(tmp_path / "day2.csv",
                 ["DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,oops", *walk_rows(seed=4, messages=30, start=20_000)])
    with pytest.warns(RuntimeWarning, match="bad.csv: 1 row"):
        bt = tessaline.Backtest([tmp_path / "bad.csv", day2], tick_size=1, lot_size=1, feed_latency=0)
    with pytest.warns(RuntimeWarning, match="day2.csv: 1 row.*line 2"):  # as the strategy reaches that day
        while bt.elapse(100):
            pass
    assert [bad.count for bad in bt.bad_lines] == [1, 1]
    with pytest.raises(ValueError, match="none of the 2 data rows decodes"):
        tessaline.Backtest(write(tmp_path / "none.csv", ["x,y", "z"]), tick_size=1, lot_size=1)


@pytest.mark.parametrize("name, tick, lot, contract_size", [
    ("spot_btcusdt_20240808.csv.gz", 0.01, 0.00001, None),
    ("usd_m_futures_btcusdt_20240808.csv.gz", 0.1, 0.001, None),
    ("coin_m_futures_btcusd_perp_20240808.csv.gz", 0.1, 1, 100),
])
def test_real_recordings_end_to_end(recordings_dir, name, tick, lot, contract_size):
    bt = tessaline.Backtest(recordings_dir / name, tick_size=tick, lot_size=lot, contract_size=contract_size,
                            order_latency=(5, 5), maker_fee=-0.0001, taker_fee=0.0004)
    assert 1227 <= bt.clock_offset <= 1300  # receive times run about 1.27 s behind
    steps = 0
    while bt.elapse(100):
        steps += 1
        assert bt.best_bid < bt.best_ask  # never a crossed book at a message's end
        bt.cancel(1)
        bt.cancel(2)
        if bt.position < 5 * lot:
            bt.buy(1, bt.best_bid, lot, tif="GTX")
        if bt.position > -5 * lot:
            bt.sell(2, bt.best_ask, lot, tif="GTX")
    result = bt.result()
    assert steps > 3000
    assert result.stats().fills > 0
    assert result.stats().maker_share == 1.0
