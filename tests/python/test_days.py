"""Days, not files: a replay that continues the previous file's book.

Generated consecutive days (tools/generate_recording.py --days) and the real
recordings cut at row boundaries are replayed three ways that must agree bit
for bit: the whole recording at once, the files one after the other each
started from the state the previous one left (`start=`), and the files'
effects (`book_effect`) composed in order.
"""

from __future__ import annotations

import dataclasses
import gzip
import math
import pathlib
import pickle
import re
import struct
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

import tessaline
from generator_module import interrupt_child, load_generator


gen = load_generator()

MARKETS = ("spot", "usd_m_futures", "coin_m_futures")
DAYS = 4
REAL = {
    "spot": "spot_btcusdt_20240808.csv",
    "usd_m_futures": "usd_m_futures_btcusdt_20240808.csv",
    "coin_m_futures": "coin_m_futures_btcusd_perp_20240808.csv",
}


def join(paths, target: pathlib.Path) -> pathlib.Path:
    """The files as one: the first whole, the others without their header row."""
    with open(target, "w", encoding="ascii", newline="") as out:
        for index, path in enumerate(paths):
            with open(path, encoding="ascii", newline="") as part:
                if index:
                    next(part)
                out.writelines(part)
    return target


def same_frames(actual: pd.DataFrame, expected: pd.DataFrame) -> None:
    """Equal row for row, floats by their bits."""
    actual = actual.reset_index(drop=True)
    expected = expected.reset_index(drop=True)
    assert list(actual.columns) == list(expected.columns)
    assert len(actual) == len(expected)
    for name in actual.columns:
        a, e = actual[name].to_numpy(), expected[name].to_numpy()
        if a.dtype.kind == "f":
            assert np.array_equal(a.view(np.int64), e.view(np.int64)), name
        else:
            assert np.array_equal(np.asarray(a), np.asarray(e)), name


def event_count(path) -> int:
    with open(path, encoding="ascii") as lines:
        return sum(1 for _ in lines) - 1


def tail_of(whole: pd.DataFrame, first_event: int, count: int) -> pd.DataFrame:
    """Rows of the whole recording's events [first_event, first_event + count),
    renumbered as the part counts its own events."""
    rows = whole[(whole["event"] >= first_event) & (whole["event"] < first_event + count)].copy()
    rows["event"] -= first_event
    return rows


def check_chain(paths, whole_path, levels=3):
    """replay / final_book of each file from the previous file's state equal
    the matching rows and the final book of the whole."""
    whole = tessaline.replay(whole_path, levels=levels).to_pandas()
    start = None
    first_event = 0
    for path in paths:
        count = event_count(path)
        part = tessaline.replay(path, levels=levels, start=start).to_pandas()
        same_frames(part, tail_of(whole, first_event, count))
        start = tessaline.final_book(path, start=start).state
        first_event += count
    whole_book = tessaline.final_book(whole_path)
    assert start == whole_book.state
    return start, whole_book


@pytest.fixture(scope="module")
def generated_days(tmp_path_factory):
    """Four consecutive days of each market; the same recording whole."""
    directory = tmp_path_factory.mktemp("days")
    days = {}
    for market in MARKETS:
        paths = gen.generate(directory, market=market, layout="header", messages=150, levels=150,
                             seed=7, tag="20240808", days=DAYS)
        days[market] = [str(p) for p in paths]
        join(days[market], directory / f"whole_{market}.csv")
    return directory, days


@pytest.fixture(scope="module")
def real_recording(recordings_dir, tmp_path_factory):
    """real_recording(market) -> the decompressed header-mapped recording."""
    directory = tmp_path_factory.mktemp("real")

    def unpack(market):
        target = directory / REAL[market]
        if not target.exists():
            with gzip.open(recordings_dir / (REAL[market] + ".gz"), "rb") as source:
                target.write_bytes(source.read())
        return target

    return unpack


def cut(path: pathlib.Path, fractions, directory: pathlib.Path) -> list[str]:
    """The file cut at row boundaries (at these fractions of its rows), each
    part with the header row; only the first part holds the snapshot."""
    lines = path.read_text(encoding="ascii").splitlines(keepends=True)
    header, rows = lines[0], lines[1:]
    bounds = [0] + [int(len(rows) * f) for f in fractions] + [len(rows)]
    parts = []
    for index, (low, high) in enumerate(zip(bounds, bounds[1:])):
        part = directory / f"part{index}_{path.name}"
        part.write_text(header + "".join(rows[low:high]), encoding="ascii")
        parts.append(str(part))
    return parts


@pytest.mark.parametrize("market", MARKETS)
def test_generated_days_continue_one_another(generated_days, market):
    directory, days = generated_days
    state, whole_book = check_chain(days[market], directory / f"whole_{market}.csv")
    # The final book's columns are the state's levels.
    bids = whole_book["side"] == tessaline.BookSide.BID
    assert np.array_equal(np.column_stack([whole_book["price"][bids], whole_book["quantity"][bids]]), state.bids)
    assert state.last_trade is not None


@pytest.mark.parametrize("market", MARKETS)
def test_real_recording_cut_in_two_continues(real_recording, tmp_path, market):
    whole = real_recording(market)
    first, second = cut(whole, [0.55], tmp_path)
    assert "SNAPSHOT" not in pathlib.Path(second).read_text(encoding="ascii")
    check_chain([first, second], whole, levels=2)


@pytest.mark.parametrize("market", MARKETS)
def test_effects_of_three_parts_compose_to_the_final_book(real_recording, tmp_path, market):
    whole = real_recording(market)
    parts = cut(whole, [0.3, 0.7], tmp_path)
    effects = [tessaline.book_effect(p) for p in parts]
    assert [e.resets for e in effects] == [True, False, False]
    expected = tessaline.final_book(whole).state
    assert tessaline.compose(effects).state() == expected
    assert tessaline.compose([tessaline.BookState(), *effects]) == expected
    assert tessaline.book_effect(whole).state() == expected


def test_composition_is_associative(generated_days):
    _, days = generated_days
    a, b, c, d = (tessaline.book_effect(p) for p in days["usd_m_futures"])
    groupings = [
        a.then(b).then(c).then(d),
        a.then(b.then(c.then(d))),
        a.then(b).then(c.then(d)),
        a.then(b.then(c)).then(d),
    ]
    assert all(g == groupings[0] for g in groupings)
    # Without the resetting first day, effects keep their removals: still associative.
    assert b.then(c).then(d) == b.then(c.then(d))
    assert any(q == 0.0 for q in b.then(c).then(d).bids[:, 1])
    start = tessaline.BookState().then(a)
    assert start.then(b).then(c) == start.then(b.then(c))


def test_day_effects_reset_only_on_the_snapshot_day(generated_days):
    _, days = generated_days
    effects = [tessaline.book_effect(p) for p in days["spot"]]
    assert [e.resets for e in effects] == [True] + [False] * (DAYS - 1)
    # A state followed by a resetting effect is that effect's book.
    later_state = tessaline.compose(effects[1:]).state()
    assert later_state.then(effects[0]) == effects[0].state()


def test_snapshot_led_file_ignores_start(generated_days):
    _, days = generated_days
    first, second = days["coin_m_futures"][:2]
    state = tessaline.final_book(second, start=tessaline.final_book(first).state).state
    plain = tessaline.replay(first, levels=2).to_pandas()
    with pytest.warns(UserWarning, match="opens with a depth snapshot"):
        seeded = tessaline.replay(first, levels=2, start=state).to_pandas()
    same_frames(seeded, plain)
    with pytest.warns(UserWarning, match="start= is ignored"):
        book = tessaline.final_book(first, start=state)
    assert book.state == tessaline.final_book(first).state
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no start, no warning; a later day takes its start silently
        tessaline.replay(first)
        tessaline.replay(second, start=state)


def test_empty_start_is_the_empty_book(generated_days):
    _, days = generated_days
    second = days["spot"][1]
    same_frames(tessaline.replay(second, start=tessaline.BookState()).to_pandas(),
                tessaline.replay(second).to_pandas())


def test_start_keeps_the_last_trade_when_the_file_has_none(tmp_path, generated_days):
    _, days = generated_days
    state = tessaline.final_book(days["spot"][0]).state
    depth_only = tmp_path / "depth_only.csv"
    lines = pathlib.Path(days["spot"][1]).read_text(encoding="ascii").splitlines(keepends=True)
    depth_only.write_text(lines[0] + "".join(l for l in lines[1:] if not l.startswith("TRADE_STREAM")),
                          encoding="ascii")
    after = tessaline.final_book(depth_only, start=state).state
    assert after.last_trade == state.last_trade
    assert after == state.then(tessaline.book_effect(depth_only))
    # Rows appear from the first event on: the seeded book has two levels a side and a trade.
    assert tessaline.replay(depth_only, start=state)["event"][0] == 0


@pytest.mark.parametrize("start, error", [
    ("state.bin", TypeError),
    (42, TypeError),
])
def test_start_must_be_a_state(generated_days, start, error):
    _, days = generated_days
    with pytest.raises(error, match="start must be a BookState"):
        tessaline.replay(days["spot"][1], start=start)
    with pytest.raises(error, match="start must be a BookState"):
        tessaline.final_book(days["spot"][1], start=start)


def test_effect_is_not_a_start(generated_days):
    _, days = generated_days
    effect = tessaline.book_effect(days["spot"][0])
    with pytest.raises(TypeError, match="compose"):
        tessaline.replay(days["spot"][1], start=effect)


def test_state_pickles_compactly(generated_days):
    _, days = generated_days
    state = tessaline.final_book(days["usd_m_futures"][-1], start=tessaline.compose(
        tessaline.book_effect(p) for p in days["usd_m_futures"][:-1]).state()).state
    levels = len(state.bids) + len(state.asks)
    data = pickle.dumps(state, protocol=pickle.HIGHEST_PROTOCOL)
    assert levels > 200
    assert 16 * levels <= len(data) <= 16 * levels + 200  # raw doubles, not objects per level
    back = pickle.loads(data)
    assert back == state and back is not state
    assert back.last_trade == state.last_trade
    effect = tessaline.book_effect(days["usd_m_futures"][1])
    assert pickle.loads(pickle.dumps(effect)) == effect
    assert len(pickle.dumps(effect)) <= 16 * (len(effect.bids) + len(effect.asks)) + 200


def test_equality_is_by_value():
    a = tessaline.BookState([[10.0, 1.0], [9.0, 2.0]], [[11.0, 1.0]])
    assert a == tessaline.BookState(np.array([[10.0, 1.0], [9.0, 2.0]]), [[11.0, 1.0]])
    assert a != tessaline.BookState([[10.0, 1.0], [9.0, 2.5]], [[11.0, 1.0]])
    assert a != tessaline.BookState([[10.0, 1.0]], [[11.0, 1.0]])
    assert a.last_trade is None
    assert not a.bids.flags.writeable
    assert a != "a state"
    assert tessaline.BookState() == tessaline.BookState(None, [])
    same = tessaline.BookState([[10.0, 1.0], [9.0, 2.0]], [[11.0, 1.0]])
    assert hash(same) == hash(a) and len({a, same, tessaline.BookState()}) == 2


def test_printed_forms_show_the_depth_and_the_trade(generated_days):
    state = tessaline.BookState([[10.0, 1.0], [9.0, 2.0]], [[11.0, 1.0]])
    assert repr(state) == "<BookState bids=2 asks=1 last_trade=None>"
    assert repr(tessaline.BookEffect(state)) == "<BookEffect resets=True bids=2 asks=1 last_trade=None>"
    _, days = generated_days
    effect = tessaline.book_effect(days["usd_m_futures"][1])
    trade = effect.last_trade
    assert re.fullmatch(r"LastTrade\(trade_id=\d+, transaction_time=\d+, is_buyer_market_maker=(True|False)\)",
                        repr(trade))
    assert repr(effect) == (f"<BookEffect resets=False bids={len(effect.bids)} asks={len(effect.asks)} "
                            f"last_trade={trade.trade_id}>")
    assert repr(effect.state()).endswith(f" last_trade={trade.trade_id}>")


@pytest.mark.parametrize("bids, asks, message", [
    ([[9.0, 1.0], [10.0, 1.0]], [], "best first"),       # bids must fall
    ([], [[11.0, 1.0], [11.0, 2.0]], "one per price"),   # a price twice
    ([[9.0, 0.0]], [], "quantity 0"),
    ([[math.nan, 1.0]], [], "NaN price"),
    ([[9.0, 1.0, 2.0]], [], "shape"),
    ([[10.0, 1.0], [9.0, -2.0]], [], r"negative quantity \(bids level 2\)"),
    ([], [[11.0, math.nan]], r"NaN quantity \(asks level 1\)"),
    ([], [[11.0, 1.0], [math.inf, 1.0]], r"infinite price \(asks level 2\)"),
    ([[-math.inf, 1.0]], [], r"infinite price \(bids level 1\)"),
    ([[9.0, math.inf]], [], r"infinite quantity \(bids level 1\)"),
])
def test_levels_that_are_no_book_are_refused(bids, asks, message):
    with pytest.raises(ValueError, match=message):
        tessaline.BookState(bids, asks)


@pytest.mark.parametrize("bids, asks, message", [
    ([[10.0, 1.0], [9.0, -2.0]], [], r"negative quantity \(bids level 2\)"),
    ([], [[11.0, math.nan]], r"NaN quantity \(asks level 1\)"),
    ([], [[math.inf, 1.0]], r"infinite price \(asks level 1\)"),
])
def test_unpickling_a_state_that_is_no_book_is_refused(bids, asks, message):
    def state_bytes(bids, asks):
        header = b"S\x01\x00" + struct.pack("<QQ", len(bids), len(asks))
        return header + b"".join(struct.pack("<dd", *level) for level in bids + asks)

    rebuild, (good,) = tessaline.BookState([[10.0, 1.0]], [[11.0, 2.0]]).__reduce__()
    assert good == state_bytes([[10.0, 1.0]], [[11.0, 2.0]])  # the layout the cases are written in
    with pytest.raises(ValueError, match=message):
        rebuild(state_bytes(bids, asks))


def test_a_crossed_state_is_only_a_warning():
    with pytest.warns(UserWarning, match="crossed"):
        state = tessaline.BookState([[11.0, 1.0]], [[10.0, 1.0]])
    with pytest.warns(UserWarning, match="crossed"):
        assert pickle.loads(pickle.dumps(state)) == state


@pytest.mark.parametrize("data", [
    b"", b"S", b"S\x01\x00" + b"\x01" + b"\x00" * 15, b"E\x01\x08" + b"\x00" * 16, b"S\x01\x08" + b"\x00" * 16, b"X" * 40,
])
def test_unpickling_garbage_fails_cleanly(data):
    for value in (tessaline.BookState(), tessaline.BookEffect(tessaline.BookState())):
        rebuild, _ = value.__reduce__()  # what pickle calls with the stored bytes
        with pytest.raises(ValueError):
            rebuild(data)


def test_book_effect_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        tessaline.book_effect(tmp_path / "missing.csv")
    with pytest.raises(IsADirectoryError):
        tessaline.book_effect(tmp_path)
    header = ("StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,"
              "FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,PSUnknownField,"
              "TradeId,IsBuyerMarketMaker,MUnknownParameter,XUnknownParameter\n")
    update = "DIFFERENCE_DEPTH_STREAM,SPOT,1,s,depthUpdate,2,,BTCUSDT,3,4,,{side},{price},{quantity},,,,,\n"
    nan_level = tmp_path / "nan.csv"
    nan_level.write_text(header + update.format(side=0, price="nan", quantity="1"), encoding="ascii")
    with pytest.raises(ValueError, match="NaN price"):
        tessaline.book_effect(nan_level)
    bad_row = tmp_path / "bad.csv"
    bad_row.write_text(header + update.format(side=0, price="10", quantity="1") + "NOT_A_STREAM,SPOT\n"
                       + update.format(side=1, price="11", quantity="2"), encoding="ascii")
    with pytest.warns(RuntimeWarning, match="1 row"):
        effect = tessaline.book_effect(bad_row)
    assert effect.bids.tolist() == [[10.0, 1.0]] and effect.asks.tolist() == [[11.0, 2.0]]
    # A file none of whose rows decodes is no empty day (a positional file, say).
    none_decode = tmp_path / "none.csv"
    none_decode.write_text(header + "NOT_A_STREAM,SPOT\n" * 2, encoding="ascii")
    with pytest.raises(ValueError, match="none of the 2 data rows decodes"):
        tessaline.book_effect(none_decode)


@pytest.mark.parametrize("items, kind", [
    ([], tessaline.BookState),
    (["effect"], tessaline.BookEffect),
    (["state", "effect"], tessaline.BookState),
    (["effect", "state"], tessaline.BookState),
])
def test_compose_result_kind(generated_days, items, kind):
    _, days = generated_days
    made = {"effect": tessaline.book_effect(days["spot"][1]),
            "state": tessaline.final_book(days["spot"][0]).state}
    assert isinstance(tessaline.compose(made[i] for i in items), kind)
    with pytest.raises(TypeError):
        tessaline.compose([made["effect"], 3])


CTRL_C_CHILD = textwrap.dedent(
    """
    import sys
    import tessaline

    tessaline.book_effect(sys.argv[1])
    try:
        print("reading", flush=True)  # inside: the signal may come before the print returns
        for _ in range(500):  # far longer than the parent waits
            tessaline.book_effect(sys.argv[1])
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    """
)


def test_ctrl_c_interrupts_book_effect(tmp_path):
    path = gen.generate(tmp_path, market="usd_m_futures", layout="header", size_bytes=12 << 20, seed=5)[0]
    out, err, returncode = interrupt_child(CTRL_C_CHILD, path)
    assert out == "interrupted\n", err
    assert returncode == 0


def test_a_zero_price_written_with_either_sign_is_one_level_with_the_latest_sign(tmp_path):
    # 0.0 and -0.0 are one price: the level keeps the sign its last write gave,
    # in a replay and in an effect alike.
    from csv_fixtures import book_events, session_csv

    first = session_csv(tmp_path / "first.csv", book_events([(101.0, 1.0)], [(99.0, 1.0), (0.0, 1.0)]))
    second = session_csv(tmp_path / "second.csv", [("depth", False, -0.0, 2.0), ("depth", True, 101.0, 3.0)])
    chained = tessaline.final_book(second, start=tessaline.final_book(first).state).state
    composed = tessaline.compose([tessaline.book_effect(first), tessaline.book_effect(second)]).state()
    assert chained == composed
    assert math.copysign(1.0, chained.bids[-1][0]) == -1.0 and chained.bids[-1][1] == 2.0


# ---------------------------------------------------------------------------
# The order of days: check_day_order over day_edges.

from tessaline._days import check_days, day_edges  # noqa: E402


def _snapshot_led(days, directory: pathlib.Path) -> str:
    """Day 2 led by day 0's snapshot levels, received at day 2's first time:
    a day whose update ids start afresh."""
    day0 = pathlib.Path(days[0]).read_text(encoding="ascii").splitlines(keepends=True)
    day2 = pathlib.Path(days[2]).read_text(encoding="ascii").splitlines(keepends=True)
    time = day2[1].split(",")[2]
    snapshot = []
    for line in day0[1:]:
        if not line.startswith("DEPTH_SNAPSHOT,"):
            break
        cells = line.split(",")
        cells[2] = time
        snapshot.append(",".join(cells))
    assert snapshot
    target = directory / "snapshot_led_day2.csv"
    target.write_text(day2[0] + "".join(snapshot) + "".join(day2[1:]), encoding="ascii")
    return str(target)


@pytest.mark.parametrize("market", ["spot", "usd_m_futures"])
@pytest.mark.parametrize("order, error, gap", [
    ([0, 1, 2, 3], None, None),
    ([1, 0, 2, 3], r"day 0 \(\S+day\S*\) and day 1 \(\S+\) are out of order", None),
    ([0, 2, 1, 3], r"day 1 \(\S+\) and day 2 \(\S+\) are out of order", "day 0 .* and day 1 "),
    ([0, 1, 1, 2], r"day 2 \(\S+\) is day 1 \(\S+\) given twice", None),
    ([0, 1, "copy of 1", 2], r"day 1 \(\S+\) and day 2 \(\S+copy\S*\): the same day given twice", None),
    ([0, 1, 3], None, "day 1 .* and day 2 .*: a gap in the update ids: day 2 opens with"),
    ([0, 1, "snapshot-led 2"], None, None),  # its ids start afresh: no gap to find
])
def test_days_out_of_order_or_twice_are_refused_and_id_gaps_warned(generated_days, tmp_path, market, order,
                                                                    error, gap):
    _, days = generated_days
    days = days[market]
    named = {"copy of 1": tmp_path / "copy_day1.csv", "snapshot-led 2": None}
    named["copy of 1"].write_bytes(pathlib.Path(days[1]).read_bytes())
    named["snapshot-led 2"] = _snapshot_led(days, tmp_path)
    paths = [days[item] if isinstance(item, int) else str(named[item]) for item in order]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error is None:
            check_days(paths)
        else:
            with pytest.raises(ValueError, match=error):
                check_days(paths)
    said = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    if gap is None:
        assert said == []
    else:
        assert len(said) == 1 and re.search(gap, said[0]), said


def _zstd(data: bytes) -> bytes:
    return pytest.importorskip("zstandard").ZstdCompressor().compress(data)


@pytest.mark.parametrize("variant, made", [
    ("gz", gzip.compress),
    ("zst", _zstd),
    ("bad rows at the end", lambda data: data + b"DIFFERENCE_DEPTH_STREAM,x,y\nTRADE_STREAM,\n"),
    ("a header after comments", lambda data: b"# a day\n\n" + data),
])
def test_day_edges_read_every_form_of_a_day_alike(generated_days, tmp_path, variant, made):
    _, days = generated_days
    plain = pathlib.Path(days["usd_m_futures"][1])
    other = tmp_path / (plain.name + "." + variant.replace(" ", "_"))
    other.write_bytes(made(plain.read_bytes()))
    edges = day_edges(plain)
    assert edges.first_time is not None and edges.last_time >= edges.first_time
    assert not edges.opens_with_snapshot and edges.first_update is not None and edges.last_final_id is not None
    assert day_edges(other) == dataclasses.replace(edges, path=str(other))


def test_day_edges_of_a_damaged_stream_are_those_of_the_rows_before_it(generated_days, tmp_path):
    _, days = generated_days
    plain = pathlib.Path(days["spot"][1])
    whole = day_edges(plain)
    cut = tmp_path / "cut.csv.gz"
    packed = gzip.compress(plain.read_bytes())
    cut.write_bytes(packed[: len(packed) * 2 // 3])
    edges = day_edges(cut)
    assert edges.first_time == whole.first_time and edges.first_update == whole.first_update
    assert whole.first_time <= edges.last_time < whole.last_time
    assert edges.last_final_id < whole.last_final_id


def test_day_edges_of_the_real_recordings(recordings_dir):
    for name in REAL.values():
        edges = day_edges(recordings_dir / (name + ".gz"))
        assert edges.opens_with_snapshot and edges.first_update is None
        assert edges.market == name.split("_b")[0].upper()
        assert 1723161254000 < edges.first_time < edges.last_time < 1723161600000
        assert edges.last_final_id > 0
