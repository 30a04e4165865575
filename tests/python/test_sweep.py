"""tessaline.sweep against its plain twin (sweep_loop.quote_loop: the same
schedule as a Python loop over tessaline.Backtest): the same fills, to the
order, the same records and statistics, for every queue model, on generated
and real recordings; then broadcasting, the reference, the errors raised
before the replay, and the result's protocol."""

from __future__ import annotations

import gzip
import math
import os
import pathlib
import random

import numpy as np
import pytest

import tessaline
from generator_module import load_generator
from sweep_loop import quote_loop
from tessaline._sweep import _WholeProgress
from test_backtest import depth_row, snapshot_row, trade_row, walk_rows, write

QUEUES = [
    "risk_averse",
    tessaline.PowerQueue(2),
    tessaline.PowerQueue(1, norm=2),
    tessaline.PowerQueue(3, norm=3),
    tessaline.LogQueue(),
    tessaline.LogQueue(norm=2),
]

# bid_offset, ask_offset, qty, skew, max_position
PARAMETERS = np.array([
    (0.0, 0.0, 1.0, 0.0, 5.0),
    (0.5, 1.5, 1.0, 0.0, 3.0),
    (1.0, 1.0, 2.0, 0.3, 4.0),
    (2.0, 0.5, 1.0, -0.5, 1.0),
    (-1.0, 3.0, 1.0, 1.0, 2.0),  # a bid at or through the ask: post-only refused
])
NAMES = ("bid_offset", "ask_offset", "qty", "skew", "max_position")


def queue_rows(seed, messages=600, *, start=10_000, lag=1000):
    """A book whose mid seldom moves, deep levels that shrink and grow at
    the best prices, and trades at the best prices smaller than the levels:
    where orders wait in the queue, so that the queue models disagree."""
    rng = random.Random(seed)
    mid = 1000
    bids = {mid - i: 20.0 for i in range(1, 6)}
    asks = {mid + i: 20.0 for i in range(1, 6)}
    rows = [snapshot_row(False, p, q, recv=start - lag, tt=start) for p, q in sorted(bids.items(), reverse=True)]
    rows += [snapshot_row(True, p, q, recv=start - lag, tt=start) for p, q in sorted(asks.items())]
    time = start
    for update_id in range(1, messages + 1):
        time += rng.randint(5, 40)
        changes = []
        if rng.random() < 0.08:
            mid += rng.choice((-1, 1))
            for price in [p for p in bids if p >= mid]:
                del bids[price]
                changes.append((False, price, 0))
            for price in [p for p in asks if p <= mid]:
                del asks[price]
                changes.append((True, price, 0))
        for _ in range(rng.randint(1, 3)):
            is_ask = rng.random() < 0.5
            side = asks if is_ask else bids
            price = mid + rng.randint(1, 3) if is_ask else mid - rng.randint(1, 3)
            qty = max(0.0, side.get(price, 10.0) + rng.choice((-6, -4, -2, 1, 3, 5)))
            if qty == 0:
                side.pop(price, None)
            else:
                side[price] = qty
            changes.append((is_ask, price, qty))
        changes.sort(key=lambda change: change[0])  # bids before asks
        recv = time - lag + rng.randint(0, 3)
        rows += [depth_row(a, p, q, recv=recv, event=time, update_id=update_id) for a, p, q in changes]
        if rng.random() < 0.5:
            sell = rng.random() < 0.5
            best = max(bids, default=mid - 1) if sell else min(asks, default=mid + 1)
            rows.append(trade_row(sell, best, float(rng.randint(1, 5)), recv=recv, event=time))
    return rows


def frame_of(table):
    return table.to_pandas().reset_index(drop=True)


def assert_same_as_loops(path, result, parameters, queues, *, every, reference="mid", **arguments):
    """Each row of the sweep against its own run of the loop."""
    fills = result.fills.to_pandas()
    for s, values in enumerate(parameters):
        for q, queue in enumerate(queues):
            row = s * len(queues) + q
            strategy_reference = reference if isinstance(reference, str) or reference.ndim == 1 else reference[s]
            expected = quote_loop(path, every=every, queue=queue, reference=strategy_reference,
                                  **dict(zip(NAMES, values)), **arguments)
            got = fills[fills["row"] == row].drop(columns="row").reset_index(drop=True)
            want = frame_of(expected.fills)
            assert len(want) == len(got), (s, queue)
            assert got.equals(want), (s, queue)
            records = expected.records
            np.testing.assert_array_equal(result.record_times, records["local_time"])
            np.testing.assert_array_equal(result.equity[:, row], records["equity"])
            np.testing.assert_array_equal(result.position[:, row], records["position"])
            stats = expected.stats().to_dict()
            for name, value in stats.items():
                got_value = result[name][row]
                assert got_value == value or (math.isnan(value) and math.isnan(got_value)), (name, s, queue)


def run(path, parameters, queues, **arguments):
    return tessaline.sweep(path, **{name: parameters[:, i] for i, name in enumerate(NAMES)}, queue=queues,
                           records=True, fills=True, **arguments)


@pytest.mark.parametrize("rows, every, latency, partial, fees", [
    (walk_rows(seed=3, messages=600), 100, (0, 0), False, (0.0, 0.0)),
    (walk_rows(seed=4, messages=600), 50, (3, 2), False, (-0.0001, 0.0005)),
    (walk_rows(seed=5, messages=600), 37, (0, 7), True, (0.0002, 0.0004)),
    (queue_rows(seed=6), 200, (11, 0), False, (0.0, 0.0)),
    (queue_rows(seed=7), 60, (2, 3), False, (-0.0001, 0.0005)),
    (queue_rows(seed=8), 45, (0, 0), True, (0.0, 0.0)),
], ids=["walk", "walk-latency", "walk-partial", "queue", "queue-latency", "queue-partial"])
def test_sweep_gives_the_loops_fills_on_generated_recordings(request, tmp_path, rows, every, latency, partial,
                                                             fees):
    path = write(tmp_path / "walk.csv", rows)
    arguments = dict(every=every, tick_size=1, lot_size=1, order_latency=latency, partial_fills=partial,
                     maker_fee=fees[0], taker_fee=fees[1], initial_balance=1000)
    result = run(path, PARAMETERS, QUEUES, **arguments)
    assert len(result) == len(PARAMETERS) * len(QUEUES)
    assert result["fills"].sum() > 50
    if request.node.callspec.id.startswith("queue"):  # made for it: the queue models disagree
        assert len(set(zip(result["strategy"], result["fills"]))) > len(PARAMETERS)
    assert_same_as_loops(path, result, PARAMETERS, QUEUES, **arguments)
    # Without fills and records the statistics come from running sums alone: the same, bit for bit.
    bare = tessaline.sweep(path, **{name: PARAMETERS[:, i] for i, name in enumerate(NAMES)}, queue=QUEUES,
                           **arguments)
    assert bare.fills is None and bare.equity is None and bare.record_times is None
    assert bare.steps == result.steps == len(result.record_times) - 1
    assert bare.to_pandas().equals(result.to_pandas())


def test_sweep_follows_a_reference_per_step_and_per_strategy(tmp_path):
    path = write(tmp_path / "walk.csv", walk_rows(seed=8, messages=500))
    arguments = dict(every=80, tick_size=1, lot_size=1, order_latency=(2, 1))
    steps = tessaline.sweep_steps(path, 80)
    assert (np.diff(steps) == 80).all()
    rng = np.random.default_rng(1)
    per_step = 1000 + np.cumsum(rng.normal(0, 0.7, len(steps)))
    per_step[5:9] = np.nan  # no signal: no quotes
    parameters = PARAMETERS[:3]
    for reference in (per_step, np.stack([per_step + 0.5 * s for s in range(len(parameters))])):
        result = run(path, parameters, QUEUES[:2], reference=reference, **arguments)
        assert_same_as_loops(path, result, parameters, QUEUES[:2], reference=reference, **arguments)


@pytest.mark.parametrize("name, tick, lot, contract_size, half_spreads", [
    ("usd_m_futures_btcusdt_20240808.csv.gz", 0.1, 0.001, None, (0.0, 0.5, 3.0)),
    ("coin_m_futures_btcusd_perp_20240808.csv.gz", 0.1, 1, 100, (0.0, 1.0)),
    ("spot_btcusdt_20240808.csv.gz", 0.01, 0.00001, None, (0.0, 0.05)),
])
def test_sweep_gives_the_loops_fills_on_real_recordings(recordings_dir, name, tick, lot, contract_size,
                                                        half_spreads):
    path = recordings_dir / name
    parameters = np.array([(h, h, lot, skew, 3 * lot) for h in half_spreads for skew in (0.0, 2.0)])
    queues = ["risk_averse", tessaline.PowerQueue(2), tessaline.LogQueue(norm=2)]
    arguments = dict(every=1000, tick_size=tick, lot_size=lot, contract_size=contract_size, order_latency=(5, 5),
                     maker_fee=-0.0001, taker_fee=0.0004)
    result = run(path, parameters, queues, **arguments)
    assert result["fills"].sum() > 100
    assert_same_as_loops(path, result, parameters, queues, **arguments)


def test_one_model_gives_one_row_per_strategy_and_parameters_broadcast(tmp_path):
    path = write(tmp_path / "walk.csv", walk_rows(messages=300))
    result = tessaline.sweep(path, every=100, bid_offset=[0, 1, 2], ask_offset=1, qty=1, max_position=5,
                             tick_size=1, lot_size=1)
    frame = result.to_pandas()
    assert list(frame.columns[:7]) == ["strategy", *NAMES, "queue"]
    assert list(frame["bid_offset"]) == [0, 1, 2]
    assert list(frame["ask_offset"]) == [1, 1, 1]
    assert list(frame["queue"]) == ["risk_averse"] * 3
    assert result.equity is None and result.fills is None
    assert list(frame.columns[7:]) == list(tessaline.BacktestStats.__dataclass_fields__)


def test_best_sorts_by_a_statistic_and_keeps_the_records(tmp_path):
    path = write(tmp_path / "walk.csv", walk_rows(messages=400))
    result = tessaline.sweep(path, every=60, bid_offset=np.arange(5) * 0.5, ask_offset=np.arange(5) * 0.5, qty=1,
                             max_position=4, tick_size=1, lot_size=1,
                             queue=["risk_averse", tessaline.PowerQueue(2)], records=True)
    best = result.best(by="net_pnl", n=3)
    assert len(best) == 3
    assert list(best["net_pnl"]) == sorted(result["net_pnl"], reverse=True)[:3]
    np.testing.assert_array_equal(best.equity[:, 0], result.equity[:, np.argmax(result["net_pnl"])])
    least_drawdown = result.best(by="max_drawdown", n=1)
    assert least_drawdown["max_drawdown"][0] == result["max_drawdown"].min()
    assert list(best.to_pandas()["queue"].cat.categories) == ["risk_averse", "PowerQueue(n=2, norm=1)"]
    with pytest.raises(ValueError, match="by must be one of"):
        result.best(by="pnl")


def test_result_exports_to_arrow(tmp_path):
    pyarrow = pytest.importorskip("pyarrow")
    path = write(tmp_path / "walk.csv", walk_rows(messages=200))
    result = tessaline.sweep(path, every=100, bid_offset=[0, 1], ask_offset=[0, 1], qty=1, max_position=2,
                             tick_size=1, lot_size=1, queue=["risk_averse", tessaline.LogQueue()])
    table = pyarrow.table(result)
    assert table.num_rows == 4
    assert table.column("queue").to_pylist() == ["risk_averse", "LogQueue(norm=1)"] * 2
    assert table.column("fills").to_pylist() == list(result["fills"])


GOOD = dict(every=100, bid_offset=1.0, ask_offset=1.0, qty=1.0, max_position=5.0, tick_size=1, lot_size=1)


@pytest.mark.parametrize("change, message", [
    (dict(bid_offset=[1, 2], ask_offset=[1, 2, 3]), "ask_offset has 3 values and bid_offset has 2"),
    (dict(every=0), "every must be a positive integer"),
    (dict(every=2.5), "every must be a positive integer"),
    (dict(skew=[0.0, math.nan]), "skew must be finite numbers"),
    (dict(qty=[[1.0]]), "qty must be a number or a 1-D array"),
    (dict(qty=0.4), "qty must be at least one lot"),
    (dict(max_position=-1), "max_position must not be negative"),
    (dict(bid_offset=[]), "bid_offset is empty"),
    (dict(queue=[]), "queue is an empty list"),
    (dict(queue=["risk_averse", "risk_averse"]), "a queue model is given twice"),
    (dict(queue="fifo"), "queue must be"),
    (dict(reference="last"), "reference must be 'mid' or a NumPy array"),
    (dict(reference=np.ones(3)), r"reference has 3 values per strategy where the sweep has \d+ steps"),
    (dict(reference=np.ones((2, 3))), "reference has 2 rows for 1 strategies"),
    (dict(reference=np.array([1.0, np.inf])), "must not hold an infinity"),
    (dict(order_latency=5), "order_latency must be a pair"),
    (dict(contract="inverse"), "contract_size .* is required"),
])
def test_bad_arguments_raise_before_the_replay(tmp_path, change, message):
    path = write(tmp_path / "walk.csv", walk_rows(messages=100))
    with pytest.raises(ValueError, match=message):
        tessaline.sweep(path, **{**GOOD, **change})


def test_a_missing_file_is_named(tmp_path):
    with pytest.raises(FileNotFoundError):
        tessaline.sweep(tmp_path / "absent.csv", **GOOD)
    with pytest.raises(FileNotFoundError):
        tessaline.sweep_steps(tmp_path / "absent.csv", 100)


def test_days_continue_as_one_file(tmp_path):
    rows = walk_rows(seed=9, messages=600)
    header_free = rows[10:]  # the snapshot starts the first day only
    cut = 10 + len(header_free) // 2
    while rows[cut].split(",")[5] == rows[cut - 1].split(",")[5]:  # never cut a message
        cut += 1
    whole = write(tmp_path / "whole.csv", rows)
    days = [write(tmp_path / "day1.csv", rows[:cut]), write(tmp_path / "day2.csv", rows[cut:])]
    one = tessaline.sweep(whole, **{**GOOD, "every": 70}, queue=QUEUES[:3], feed_latency=5)
    two = tessaline.sweep(days, **{**GOOD, "every": 70}, queue=QUEUES[:3], feed_latency=5)
    assert one.to_pandas().equals(two.to_pandas())
    assert len(two.clock_offset) == 2


@pytest.mark.parametrize("call", ["sweep", "sweep_steps", "sweep_with_reference"])
def test_rows_that_do_not_decode_on_a_later_day_are_warned_after_the_walk(tmp_path, call):
    rows = walk_rows(seed=4, messages=200)
    cut = len(rows) // 2
    while rows[cut].split(",")[5] == rows[cut - 1].split(",")[5]:  # never cut a message
        cut += 1
    days = [write(tmp_path / "day1.csv", rows[:cut]), write(tmp_path / "day2.csv", [*rows[cut:], "BOGUS,USD_M_FUTURES"])]
    calls = {
        "sweep": lambda: tessaline.sweep(days, **GOOD),
        "sweep_steps": lambda: tessaline.sweep_steps(days, 100),
        "sweep_with_reference": lambda: tessaline.sweep(
            days, **GOOD, reference=np.full(len(tessaline.sweep_steps(days, 100)), np.nan)),
    }
    with pytest.warns(RuntimeWarning, match=r"day2\.csv: 1 row\(s\) do not decode .*line \d+: Unknown StreamType"):
        calls[call]()


def test_a_first_day_of_which_no_row_decodes_raises_before_the_walk(tmp_path):
    bad = write(tmp_path / "bad.csv", ["BOGUS,USD_M_FUTURES"])
    good = write(tmp_path / "good.csv", walk_rows(messages=50))
    with pytest.raises(ValueError, match="bad.csv: none of the 1 data rows decodes"):
        tessaline.sweep([bad, good], **GOOD)


def test_a_damaged_later_day_is_warned_as_backtest_warns_it(tmp_path):
    rows = walk_rows(seed=4, messages=400)
    cut = len(rows) // 2
    while rows[cut].split(",")[5] == rows[cut - 1].split(",")[5]:  # never cut a message
        cut += 1
    first = write(tmp_path / "day1.csv", rows[:cut])
    packed = gzip.compress(pathlib.Path(write(tmp_path / "day2.csv", rows[cut:])).read_bytes())
    damaged = tmp_path / "day2.csv.gz"
    damaged.write_bytes(packed[: len(packed) * 2 // 3])
    with pytest.warns(RuntimeWarning, match="rows after the damage are missing"):
        tessaline.sweep([first, damaged], **GOOD)


# A sweep's progress: (done, total) of the file the extension reads, fed to
# the one progress over the whole sweep; what the caller's callable sees.
# Files of 100 and 50 bytes, read once or twice (a first walk, then the sweep).
@pytest.mark.parametrize("sizes, walks, feed, seen", [
    # one file: as it is, then the end once
    ([100], 1, [(10, 100), (60, 100), (100, 100)], [(10, 100), (60, 100), (99, 100), (100, 100)]),
    # the next file is known by its size, or by fewer bytes than the last report
    ([100, 50], 1, [(80, 100), (20, 50), (40, 50)], [(80, 150), (120, 150), (140, 150), (150, 150)]),
    ([100, 100], 1, [(80, 100), (20, 100), (50, 100)], [(80, 200), (120, 200), (150, 200), (200, 200)]),
    # never backwards nor twice the same, past the last file too
    ([100], 1, [(80, 100), (80, 100), (20, 100), (90, 100)], [(80, 100), (90, 100), (100, 100)]),
    # the second walk starts where begin_walk says, though the first was last heard of early
    ([100, 50], 2, [(50, 100), "walk", (25, 100)], [(50, 300), (175, 300), (300, 300)]),
    # a report with no total only looks for Ctrl-C
    ([100], 1, [(5, 0), (30, 100)], [(30, 100), (100, 100)]),
])
def test_progress_runs_once_over_every_day_and_walk(tmp_path, sizes, walks, feed, seen):
    paths = []
    for i, size in enumerate(sizes):
        paths.append(tmp_path / f"day{i}.csv")
        paths[-1].write_bytes(b"x" * size)
    got = []
    whole = _WholeProgress(lambda done, total: got.append((done, total)), [str(p) for p in paths], walks)
    for report in feed:
        if report == "walk":
            whole.begin_walk(1)
        else:
            whole(*report)
    whole.end()
    assert got == seen


@pytest.fixture(scope="module")
def three_days(tmp_path_factory):
    directory = tmp_path_factory.mktemp("three-days")
    paths = load_generator().generate(directory, market="usd_m_futures", layout="header", messages=3000,
                                      levels=300, seed=3, tag="20240808", days=3)
    return [str(p) for p in paths]


DAY_TERMS = dict(every=500, bid_offset=[0.5, 1.0], ask_offset=0.5, qty=0.001, max_position=0.003, tick_size=0.1,
                 lot_size=0.001)


@pytest.mark.parametrize("call, walks", [
    (lambda days, progress: tessaline.sweep(days, **DAY_TERMS, progress=progress), 1),
    (lambda days, progress: tessaline.sweep_steps(days, 500, progress=progress), 1),
    (lambda days, progress: tessaline.sweep(days, **DAY_TERMS, progress=progress,
                                            reference=np.full(len(tessaline.sweep_steps(days, 500)), 60_000.0)), 2),
], ids=["sweep", "sweep_steps", "sweep_with_reference"])
def test_progress_over_several_days_reaches_the_end_once(three_days, call, walks):
    seen = []
    call(three_days, lambda done, total: seen.append((done, total)))
    total = walks * sum(os.path.getsize(path) for path in three_days)
    assert len(seen) >= 2
    assert {t for _, t in seen} == {total}
    done = [d for d, _ in seen]
    assert done == sorted(set(done))  # rising, never twice the same
    assert done[-1] == total and done[-2] < total
