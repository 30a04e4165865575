"""tessaline.replay and tessaline.final_book: the columnar results against
compute_variables, the file's own cells and a book rebuilt with OrderBook;
`every`, the errors, bad rows, Ctrl-C, progress and the Arrow stream."""

from __future__ import annotations

import csv
import os
import textwrap
import threading
import warnings

import numpy as np
import pytest

import tessaline
from csv_fixtures import ALL_VARIABLES, HEADER, book_events, session_csv, session_row
from generator_module import interrupt_child, load_generator, seconds_to_stop

MARKETS = ("spot", "usd_m_futures", "coin_m_futures")
SYMBOL_WORD = {"spot": "btcusdt", "usd_m_futures": "btcusdt", "coin_m_futures": "btcusd_perp"}
RECORDINGS = {
    "spot": "spot_btcusdt_20240808.csv",
    "usd_m_futures": "usd_m_futures_btcusdt_20240808.csv",
    "coin_m_futures": "coin_m_futures_btcusd_perp_20240808.csv",
}
KIND_OF_STREAM = {"DIFFERENCE_DEPTH_STREAM": 0, "DEPTH_SNAPSHOT": 1, "FINAL_DEPTH_SNAPSHOT": 1, "TRADE_STREAM": 2}


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """market -> a small generated header-mapped recording."""
    out = tmp_path_factory.mktemp("generated")
    load_generator().generate(out, market="all", layout="header", messages=600, levels=150, seed=3)
    return {market: out / f"{market}_{SYMBOL_WORD[market]}_sample.csv" for market in MARKETS}


@pytest.fixture(scope="module")
def recording(recordings_dir, tmp_path_factory):
    """market -> the decompressed real recording."""
    import gzip
    import shutil

    out = tmp_path_factory.mktemp("real")
    paths = {}
    for market, name in RECORDINGS.items():
        paths[market] = out / name
        with gzip.open(recordings_dir / (name + ".gz"), "rb") as source, open(paths[market], "wb") as target:
            shutil.copyfileobj(source, target, 1 << 20)
    return paths


def compute_variables(path, variables):
    return tessaline.OrderBookSessionSimulator().compute_variables(str(path), variables)


def assert_same_as_compute_variables(result, path, variables):
    rows = compute_variables(path, variables)
    assert len(result) == len(rows)
    expected = np.array(rows, dtype=np.float64).reshape(len(rows), len(variables))
    for position, name in enumerate(variables):
        column = result[name]
        if name == "isAggressorAsk":
            assert column.dtype == np.bool_
            assert np.array_equal(column, expected[:, position].astype(bool))
        else:
            assert column.dtype == np.float64
            # Bit for bit: the same doubles, NaN and signed zeros included.
            assert np.array_equal(column.view(np.int64), expected[:, position].view(np.int64)), name


def file_rows(path):
    """The file's data rows as dicts, in order (every row of these files decodes)."""
    with open(path, newline="") as source:
        return list(csv.DictReader(source))


def _cell_int(row, column):
    value = row.get(column) or ""
    return int(value) if value else 0


@pytest.mark.parametrize("market", MARKETS)
def test_generated_rows_equal_compute_variables(generated, market, capfd):
    result = tessaline.replay(generated[market])
    assert result.columns[:5] == ["event", "timestamp_of_receive", "event_time", "transaction_time", "kind"]
    assert result.columns[5:] == ALL_VARIABLES
    assert len(result) > 1000
    assert_same_as_compute_variables(result, generated[market], ALL_VARIABLES)


@pytest.mark.parametrize("market", MARKETS)
def test_real_recordings_equal_compute_variables(recording, market):
    result = tessaline.replay(recording[market])
    assert_same_as_compute_variables(result, recording[market], ALL_VARIABLES)


@pytest.mark.parametrize(
    "variables, levels",
    [(["midPrice"], 0), (["gap", "bestAsk"], 3), (["volumeImbalance", "isAggressorAsk"], 2), ([], 1)],
)
def test_selected_variables_and_levels_keep_rows_and_values(generated, variables, levels):
    path = generated["usd_m_futures"]
    result = tessaline.replay(path, variables, levels=levels)
    level_names = [f"{prefix}_{k}" for prefix in ("ask_price", "ask_qty", "bid_price", "bid_qty")
                   for k in range(1, levels + 1)]
    assert result.columns == ["event", "timestamp_of_receive", "event_time", "transaction_time", "kind",
                              *variables, *level_names]
    assert_same_as_compute_variables(result, path, variables)
    assert len(result) == len(tessaline.replay(path, []))


@pytest.mark.parametrize("market", MARKETS)
def test_key_columns_are_the_files_own_cells(generated, market):
    rows = file_rows(generated[market])
    result = tessaline.replay(generated[market], ["midPrice"])
    for name in ("event", "timestamp_of_receive", "event_time", "transaction_time"):
        assert result[name].dtype == np.int64
    assert result["kind"].dtype == np.int8
    events = result["event"]
    assert np.all(np.diff(events) > 0)
    for event, receive, event_time, transaction_time, kind in zip(
        events, result["timestamp_of_receive"], result["event_time"], result["transaction_time"], result["kind"]
    ):
        row = rows[event]
        stream = row["StreamType"]
        assert kind == KIND_OF_STREAM[stream]
        assert receive == int(row["TimestampOfReceive"])
        # Snapshot levels carry no event time; spot snapshots and depth updates no transaction time.
        assert event_time == (0 if kind == 1 else _cell_int(row, "EventTime"))
        carries_transaction_time = kind == 2 or market != "spot"
        assert transaction_time == (_cell_int(row, "TransactionTime") if carries_transaction_time else 0)


@pytest.mark.parametrize("bad_row_in_second_half", [False, True], ids=["clean", "bad row in the second half"])
def test_key_columns_of_a_file_read_in_two_halves(tmp_path, bad_row_in_second_half):
    # Past 8 MiB of rows a file is read in two halves at once, whose keys the
    # result joins; after a bad row in the second half the calling thread
    # reads on from it. Every row's key must still be its own event's cells.
    pandas = pytest.importorskip("pandas")
    load_generator().generate(tmp_path, market="usd_m_futures", layout="header", messages=6000, levels=150, seed=5)
    path = tmp_path / "usd_m_futures_btcusdt_sample.csv"
    assert path.stat().st_size > 9 << 20
    cells = pandas.read_csv(path, usecols=["StreamType", "TimestampOfReceive", "EventTime", "TransactionTime"])
    if bad_row_in_second_half:
        lines = path.read_text().splitlines(keepends=True)
        lines.insert(len(lines) * 3 // 4, "BAD,USD_M_FUTURES\n")
        path.write_text("".join(lines))
    kind = cells["StreamType"].map(KIND_OF_STREAM).to_numpy()
    receive = cells["TimestampOfReceive"].to_numpy()
    event_time = np.where(kind == 1, 0, cells["EventTime"].fillna(0).to_numpy(np.int64))
    transaction_time = cells["TransactionTime"].fillna(0).to_numpy(np.int64)
    for options in ({"variables": ["midPrice"]}, {"variables": ["volumeImbalance"], "every": 50}, {"levels": 1}):
        result = tessaline.replay(path, on_bad_lines="skip", **options)
        assert result.bad_lines.count == int(bad_row_in_second_half)
        assert len(result) > 1000, options
        events = result["event"]
        assert np.array_equal(result["kind"], kind[events]), options
        assert np.array_equal(result["timestamp_of_receive"], receive[events]), options
        assert np.array_equal(result["event_time"], event_time[events]), options
        assert np.array_equal(result["transaction_time"], transaction_time[events]), options


def _book_levels(book, depth):
    """(ask prices, ask qtys, bid prices, bid qtys) of an OrderBook, NaN-padded to depth."""
    def pad(values):
        return values[:depth] + [np.nan] * (depth - len(values[:depth]))

    return (pad([e.price for e in book.asks]), pad([e.quantity for e in book.asks]),
            pad([e.price for e in book.bids]), pad([e.quantity for e in book.bids]))


def test_levels_match_a_book_rebuilt_with_order_book(generated):
    path = generated["coin_m_futures"]
    depth = 6
    result = tessaline.replay(path, [], levels=depth)
    levels = result.levels_array()
    assert levels.shape == (len(result), 4, depth)
    sampled = dict.fromkeys(np.linspace(0, len(result) - 1, 300).astype(int).tolist())
    wanted = {int(result["event"][r]): r for r in sampled}
    book = tessaline.OrderBook()
    entries = []  # the book points into these
    event = 0
    for row in file_rows(path):
        if row["StreamType"] != "TRADE_STREAM":
            entry = tessaline.OrderBookEntry()
            entry.is_ask = row["IsAsk"] == "1"
            entry.price = float(row["Price"])
            entry.quantity = float(row["Quantity"])
            entries.append(entry)
            book.add_order(entry)
        if event in wanted:
            r = wanted[event]
            expected = np.array(_book_levels(book, depth))
            assert np.array_equal(levels[r], expected, equal_nan=True), event
            for block, prefix in enumerate(("ask_price", "ask_qty", "bid_price", "bid_qty")):
                for k in range(depth):
                    assert np.array_equal(result[f"{prefix}_{k + 1}"][r], levels[r, block, k], equal_nan=True)
        event += 1


@pytest.mark.parametrize("source", ["generated", "real"])
def test_last_rows_levels_are_the_final_book(source, generated, request):
    if source == "real":
        path = request.getfixturevalue("recording")["usd_m_futures"]
        depth = 25
    else:
        path = generated["spot"]
        depth = 400  # deeper than the book: NaN beyond each side
    result = tessaline.replay(path, [], levels=depth)
    book = tessaline.final_book(path)
    assert book.columns == ["side", "price", "quantity"]
    last = result.levels_array()[-1]
    for side, price_block in ((tessaline.BookSide.ASK, 0), (tessaline.BookSide.BID, 2)):
        chosen = book["side"] == side
        prices = book["price"][chosen]
        quantities = book["quantity"][chosen]
        shown = min(depth, len(prices))
        assert np.array_equal(last[price_block, :shown], prices[:shown])
        assert np.array_equal(last[price_block + 1, :shown], quantities[:shown])
        assert np.all(np.isnan(last[price_block:price_block + 2, shown:]))
    bids = book["price"][book["side"] == tessaline.BookSide.BID]
    asks = book["price"][book["side"] == tessaline.BookSide.ASK]
    assert np.all(np.diff(bids) < 0) and np.all(np.diff(asks) > 0)


def test_final_book_equals_the_snapshot_of_a_book_built_from_the_same_levels(tmp_path):
    path = session_csv(tmp_path / "s.csv", book_events([(101.0, 1.0), (102.0, 2.0)], [(100.0, 3.0), (99.0, 4.0)])
                       + [("depth", True, 101.0, 0.0), ("depth", False, 99.5, 5.0), ("trade", True)])
    book = tessaline.final_book(path)
    frame = book.to_pandas()
    assert list(frame["side"].astype(str)) == ["bid", "bid", "bid", "ask"]
    assert frame["price"].tolist() == [100.0, 99.5, 99.0, 102.0]
    assert frame["quantity"].tolist() == [3.0, 5.0, 4.0, 2.0]


def _thinned(full, step, every):
    """The rows of `full` that every= keeps (the last of each run of one
    step), with the grid time each stands for after `kind`."""
    last = step.ne(step.shift(-1))
    expected = full[last].reset_index(drop=True)
    expected.insert(expected.columns.get_loc("kind") + 1, "grid_time", (step[last] * every).to_numpy())
    return expected


@pytest.mark.parametrize("source, every", [("generated", 1), ("generated", 7), ("generated", 250),
                                           ("generated", 10**6), ("real", 1), ("real", 100)])
def test_every_keeps_the_last_row_at_or_before_each_multiple(generated, source, every, request):
    pandas = pytest.importorskip("pandas")
    path = generated["spot"] if source == "generated" else request.getfixturevalue("recording")["spot"]
    full = tessaline.replay(path, ["midPrice", "volumeImbalance"], levels=2).to_pandas()
    thinned = tessaline.replay(path, ["midPrice", "volumeImbalance"], levels=2, every=every).to_pandas()
    # The multiple at or after each row's time: the last row of each such group is kept.
    step = -(-full["timestamp_of_receive"] // every)
    pandas.testing.assert_frame_equal(thinned, _thinned(full, step, every))


def test_every_keeps_a_row_from_before_a_side_falls_below_two_levels(tmp_path):
    # All rows share one multiple; the book is complete, then loses an ask.
    events = book_events([(101.0, 1.0), (102.0, 1.0)], [(100.0, 1.0), (99.0, 1.0)]) + [
        ("trade", False), ("depth", True, 103.0, 1.0), ("depth", True, 101.0, 0.0), ("depth", True, 102.0, 0.0)]
    path = session_csv(tmp_path / "s.csv", events)
    full = tessaline.replay(path, ["bestAsk"], levels=3)
    thinned = tessaline.replay(path, ["bestAsk"], levels=3, every=1000)
    assert len(full) == 3  # the trade, the new ask, the first removal
    assert len(thinned) == 1
    for name in full.columns:
        assert np.array_equal(thinned[name], full[name][-1:], equal_nan=True), name


def _at(time: int, event) -> str:
    """The row of `event` (a csv_fixtures tuple) received at `time`."""
    cells = session_row(event).split(",")
    cells[2] = str(time)
    return ",".join(cells)


# A complete book (both sides two levels deep) and a trade at time 5: its first row.
_DEEP_BOOK = [_at(1, event) for event in book_events([(101.0, 1.0), (102.0, 1.0)], [(100.0, 1.0), (99.0, 1.0)])] + [
    _at(5, ("trade", False))]


@pytest.mark.parametrize("later", [
    # An ask removal at a later multiple makes no row (one ask left); the next row is back at the first multiple.
    [_at(15, ("depth", True, 102.0, 0.0)), _at(8, ("depth", True, 103.0, 1.0))],
    # Times that go back and forth between rows: every row differs from the next.
    [_at(15, ("depth", True, 103.0, 1.0)), _at(8, ("depth", True, 104.0, 1.0)), _at(25, ("depth", False, 98.0, 1.0))],
    # Rows without a time step between them around events of other steps that make none.
    [_at(7, ("depth", True, 103.0, 1.0)), _at(30, ("depth", True, 101.0, 0.0)), _at(31, ("depth", True, 102.0, 0.0)),
     _at(9, ("depth", True, 105.0, 1.0)), _at(9, ("depth", True, 106.0, 1.0))],
], ids=["removal-between", "back-and-forth", "thin-book-between"])
def test_every_compares_rows_whatever_events_come_between(tmp_path, later):
    pandas = pytest.importorskip("pandas")
    path = session_csv(tmp_path / "s.csv", _DEEP_BOOK + later)
    full = tessaline.replay(path, ["midPrice", "volumeImbalance"], levels=2).to_pandas()
    thinned = tessaline.replay(path, ["midPrice", "volumeImbalance"], levels=2, every=10).to_pandas()
    step = -(-full["timestamp_of_receive"] // 10)
    pandas.testing.assert_frame_equal(thinned, _thinned(full, step, 10))


# Each side's quantities add up to zero: the row of the trade has no total volume.
_ZERO_TOTAL = [_at(1, event) for event in book_events([(101.0, 1.0), (102.0, -1.0)], [(100.0, 1.0), (99.0, -1.0)])] + [
    _at(5, ("trade", False))]


@pytest.mark.parametrize("later, kept_events", [
    ([_at(6, ("depth", True, 102.0, 0.0)), _at(7, ("depth", True, 103.0, 1.0))], [6]),  # held, then replaced
    ([_at(6, ("depth", True, 103.0, 1.0))], [5]),  # replaced at once
    ([_at(15, ("depth", True, 103.0, 1.0))], None),  # kept: the full replay's error
], ids=["held-then-replaced", "replaced", "kept"])
def test_every_raises_a_zero_total_volume_only_for_a_row_it_keeps(tmp_path, later, kept_events):
    path = session_csv(tmp_path / "s.csv", _ZERO_TOTAL + later)
    with pytest.raises(RuntimeError, match="Total volume is zero"):
        tessaline.replay(path, ["volumeImbalance"])
    if kept_events is None:
        with pytest.raises(RuntimeError, match="Total volume is zero"):
            tessaline.replay(path, ["volumeImbalance"], every=10)
    else:
        assert tessaline.replay(path, ["volumeImbalance"], every=10)["event"].tolist() == kept_events


def test_a_file_without_rows_gives_empty_columns(tmp_path):
    path = session_csv(tmp_path / "s.csv", book_events([(101.0, 1.0)], [(100.0, 1.0)]))
    result = tessaline.replay(path, levels=2)
    assert len(result) == 0 and len(result.columns) == 5 + 8 + 8
    assert result.levels_array().shape == (0, 4, 2)
    empty = tmp_path / "empty.csv"
    empty.write_text("")
    with pytest.warns(RuntimeWarning, match="no data rows"):
        assert len(tessaline.replay(empty)) == 0
    with pytest.warns(RuntimeWarning, match="no data rows"):
        assert len(tessaline.final_book(empty)) == 0


NEW_API_CALLS = {
    "replay": lambda path: tessaline.replay(path),
    "replay every": lambda path: tessaline.replay(path, every=1000),
    "final_book": lambda path: tessaline.final_book(path),
    "book_effect": lambda path: tessaline.book_effect(path),
}
ONE_ROW = session_row(("trade", True))


@pytest.mark.parametrize("call", NEW_API_CALLS.values(), ids=NEW_API_CALLS.keys())
@pytest.mark.parametrize(
    "content",
    [
        pytest.param(b"", id="empty"),
        pytest.param(HEADER.encode() + b"\n", id="header only"),
        pytest.param(b"\xef\xbb\xbf" + HEADER.encode() + b"\n", id="marked header only"),
        pytest.param(HEADER.encode() + b"\n#a comment\n\n", id="comments and blanks"),
        pytest.param(HEADER.encode() + b"\r" + ONE_ROW.encode() + b"\r", id="CR-only line ends: one line"),
    ],
)
def test_a_file_without_data_rows_warns_naming_it(tmp_path, call, content):
    path = tmp_path / "norows.csv"
    path.write_bytes(content)
    with pytest.warns(RuntimeWarning, match=r"norows\.csv: the file holds no data rows"):
        call(path)


@pytest.mark.parametrize("call", NEW_API_CALLS.values(), ids=NEW_API_CALLS.keys())
def test_a_file_with_rows_gives_no_such_warning(generated, call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call(generated["spot"])


def _same(a, b):
    if isinstance(a, tessaline.ReplayResult):
        return a.columns == b.columns and all(np.array_equal(a[c], b[c], equal_nan=True) for c in a.columns)
    return a == b


@pytest.mark.parametrize("call", NEW_API_CALLS.values(), ids=NEW_API_CALLS.keys())
@pytest.mark.parametrize("compression", ["plain", "gzip", "zstd"])
def test_a_byte_order_mark_before_the_header_is_skipped(generated, tmp_path, call, compression):
    import gzip

    text = generated["usd_m_futures"].read_bytes()
    marked = b"\xef\xbb\xbf" + text
    paths = []
    for name, content in (("plain.csv", text), ("marked.csv", marked)):
        if compression == "gzip":
            content = gzip.compress(content)
        elif compression == "zstd":
            zstandard = pytest.importorskip("zstandard")
            content = zstandard.ZstdCompressor().compress(content)
        path = tmp_path / name
        path.write_bytes(content)
        paths.append(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain, marked_result = (call(p) for p in paths)
    assert _same(plain, marked_result)


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda d: tessaline.replay(d / "missing.csv"), FileNotFoundError, "missing.csv"),
        (lambda d: tessaline.final_book(d / "missing.csv"), FileNotFoundError, "missing.csv"),
        (lambda d: tessaline.replay(d), IsADirectoryError, "CSV file"),
        (lambda d: tessaline.replay(d / "missing.csv", ["midPrice", "best_ask"]), ValueError, "unknown variable 'best_ask'"),
        (lambda d: tessaline.replay(d / "missing.csv", "midPrice"), TypeError, "single str"),
        (lambda d: tessaline.replay(d / "missing.csv", ["gap", "gap"]), ValueError, "twice"),
        (lambda d: tessaline.replay(d / "missing.csv", levels=-1), ValueError, "levels must be at least 0"),
        (lambda d: tessaline.replay(d / "missing.csv", levels=2.0), TypeError, "levels must be an int"),
        (lambda d: tessaline.replay(d / "missing.csv", every=0), ValueError, "every must be at least 1"),
        (lambda d: tessaline.replay(d / "missing.csv", on_bad_lines="ignore"), ValueError, "on_bad_lines must be"),
    ],
)
def test_argument_and_path_errors(tmp_path, call, error, match):
    with pytest.raises(error, match=match):
        call(tmp_path)


def test_more_levels_than_memory_can_hold_is_a_memory_error(generated):
    with pytest.raises(MemoryError):
        tessaline.replay(generated["spot"], [], levels=2**62)


def test_result_columns_are_views_and_levels_array_shares_their_memory(generated):
    result = tessaline.replay(generated["spot"], ["midPrice"], levels=2)
    assert result["midPrice"] is result["midPrice"]
    assert np.shares_memory(result.levels_array(), result["bid_qty_2"])
    assert result.to_numpy()["midPrice"] is result["midPrice"]
    with pytest.raises(ValueError, match="levels=N"):
        tessaline.replay(generated["spot"], ["midPrice"]).levels_array()


def _positional_file(tmp_path):
    path = tmp_path / "difference_depth_usd_m_futures_btcusdt_20240808.csv"
    path.write_text("header\n" + "1,s,depthUpdate,2,3,BTCUSDT,10,11,9,1,100.5,1.0\n" * 3)
    return path


def test_a_file_none_of_whose_rows_decodes_raises_naming_the_first(tmp_path):
    with pytest.raises(ValueError, match=r"none of the 3 data rows decodes \(line 2: CSVHeader: brak kolumny `StreamType`"):
        tessaline.replay(_positional_file(tmp_path))
    compressed = tmp_path / "s.csv.gz"
    import gzip
    compressed.write_bytes(gzip.compress((HEADER + "\n" + "x,y\n" * 50).encode()))
    with pytest.raises(ValueError, match="none of the"):
        tessaline.final_book(compressed, on_bad_lines="skip")


def _file_with_bad_rows(tmp_path):
    events = book_events([(101.0, 1.0), (102.0, 1.0)], [(100.0, 1.0), (99.0, 1.0)]) + [
        "BOGUS,USD_M_FUTURES", ("trade", True), "# a comment", "", "TRADE_STREAM,MARS", ("depth", False, 98.0, 2.0)]
    return session_csv(tmp_path / "bad.csv", events)


def test_on_bad_lines_warn_raise_and_skip(tmp_path, capfd):
    path = _file_with_bad_rows(tmp_path)
    with pytest.warns(RuntimeWarning, match=r"2 row\(s\) do not decode.*line 6: Unknown StreamType: BOGUS"):
        warned = tessaline.replay(path)
    assert warned.bad_lines.count == 2
    assert warned.bad_lines.first == (
        tessaline.BadLine(6, "BOGUS,USD_M_FUTURES", "Unknown StreamType: BOGUS"),
        tessaline.BadLine(10, "TRADE_STREAM,MARS", "Unknown Market: MARS"),
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        skipped = tessaline.replay(path, on_bad_lines="skip")
    assert skipped.bad_lines == warned.bad_lines
    for name in warned.columns:
        assert np.array_equal(skipped[name], warned[name])
    assert len(skipped) == 2
    with pytest.raises(ValueError, match=r"line 6 does not decode: Unknown StreamType: BOGUS"):
        tessaline.replay(path, on_bad_lines="raise")
    with pytest.raises(ValueError, match=r"line 6 does not decode"):
        tessaline.final_book(path, on_bad_lines="raise")
    assert capfd.readouterr() == ("", "")


def test_bad_rows_past_the_split_of_a_large_file_are_reported_in_order(tmp_path, capfd):
    # Large enough to be read in two halves: bad rows in both, in file order.
    good = ",".join(["DIFFERENCE_DEPTH_STREAM", "USD_M_FUTURES", "2", "s", "depthUpdate", "3", "4", "BTCUSDT",
                     "10", "11", "9", "1", "101.5", "1.0", "", "", "", "", ""])
    count = (9 << 20) // len(good) + 10
    lines = [HEADER] + [good] * count
    for at in (100, count // 2 + 50, count - 5):
        lines[at] = f"BAD{at},USD_M_FUTURES"
    path = tmp_path / "large.csv"
    path.write_text("\n".join(lines) + "\n")
    result = tessaline.replay(path, ["bestAsk"], on_bad_lines="skip")
    assert result.bad_lines.count == 3
    assert [bad.line_number for bad in result.bad_lines.first] == [101, count // 2 + 51, count - 4]
    assert capfd.readouterr() == ("", "")


def test_nothing_reaches_native_stdout_or_stderr(generated, tmp_path, capfd):
    tessaline.replay(generated["spot"], levels=2, every=100)
    tessaline.final_book(generated["spot"])
    tessaline.replay(_file_with_bad_rows(tmp_path), on_bad_lines="skip")
    assert capfd.readouterr() == ("", "")


# The calls that take progress= as replay does, each over one recording.
PROGRESS_CALLS = {
    "replay": lambda path, progress: tessaline.replay(path, ["midPrice"], progress=progress),
    "sweep": lambda path, progress: tessaline.sweep(
        path, every=100, bid_offset=[0.5, 1.0], ask_offset=0.5, qty=1.0, max_position=5.0, tick_size=0.01,
        lot_size=0.001, progress=progress
    ),
    "sweep_with_reference": lambda path, progress: tessaline.sweep(
        path, every=100, bid_offset=0.5, ask_offset=0.5, qty=1.0, max_position=5.0, tick_size=0.01, lot_size=0.001,
        reference=np.full(len(tessaline.sweep_steps(path, 100)), np.nan), progress=progress
    ),
    "sweep_steps": lambda path, progress: tessaline.sweep_steps(path, 100, progress=progress),
}


@pytest.mark.parametrize("call", PROGRESS_CALLS)
def test_progress_callable_sees_the_bytes(generated, call):
    seen = []
    PROGRESS_CALLS[call](generated["usd_m_futures"], lambda done, total: seen.append((done, total)))
    size = os.path.getsize(generated["usd_m_futures"])
    if call == "sweep_with_reference":  # its first walk finds the steps: one progress over both
        size *= 2
    assert seen, "no progress reported"
    assert all(total == size and 0 <= done <= size for done, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


@pytest.mark.parametrize("call", PROGRESS_CALLS)
def test_an_error_in_the_progress_callable_stops_the_call(generated, call):
    def fail(done, total):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        PROGRESS_CALLS[call](generated["usd_m_futures"], fail)


def test_progress_true_without_tqdm_or_with_it_gives_the_same_rows(generated):
    plain = tessaline.replay(generated["spot"], ["gap"])
    barred = tessaline.replay(generated["spot"], ["gap"], progress=True)
    assert np.array_equal(plain["gap"], barred["gap"])
    arguments = dict(every=100, bid_offset=0.5, ask_offset=0.5, qty=1.0, max_position=5.0, tick_size=0.01, lot_size=0.001)
    swept = tessaline.sweep(generated["usd_m_futures"], **arguments)
    swept_barred = tessaline.sweep(generated["usd_m_futures"], progress=True, **arguments)
    assert swept.to_pandas().equals(swept_barred.to_pandas())


CTRL_C_CHILD = textwrap.dedent(
    """
    import sys, tessaline
    told = []
    def progress(done, total):
        if not told:
            told.append(1)
            print("reading", flush=True)
    try:
        for _ in range(200):  # far longer than the parent waits
            tessaline.replay(sys.argv[1], progress=progress)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    """
)


def test_ctrl_c_interrupts_a_replay(tmp_path):
    path = tmp_path / "big.csv"
    load_generator().generate(tmp_path, market="usd_m_futures", layout="header", size_bytes=12 << 20, seed=5)
    path = tmp_path / "usd_m_futures_btcusdt_sample.csv"
    out, err, returncode = interrupt_child(CTRL_C_CHILD, path)
    assert out == "interrupted\n", err
    assert returncode == 0


BAD_ROWS_CHILD = textwrap.dedent(
    """
    import sys, time, tessaline
    call, path = sys.argv[1], sys.argv[2]
    calls = {
        "replay": lambda: tessaline.replay(path, on_bad_lines="skip"),
        "final_book": lambda: tessaline.final_book(path, on_bad_lines="skip"),
        "book_effect": lambda: tessaline.book_effect(path),
        "check": lambda: tessaline.check(path),
    }
    print("reading", flush=True)
    try:
        calls[call]()
        print("completed", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    """
)


@pytest.mark.parametrize("call", ["replay", "final_book", "book_effect", "check"])
def test_ctrl_c_stops_a_call_over_rows_that_do_not_decode(tmp_path_factory, call):
    # Rows that fail are slow to pass over (each raises inside the reader):
    # the call must look at Ctrl-C among them too, not only among good rows.
    path = tmp_path_factory.getbasetemp() / "all_bad_rows.csv"
    if not path.exists():
        row = ",".join(["DIFFERENCE_DEPTH_STREAM", "USD_M_FUTURES", "notatime"] + ["1"] * 16) + "\n"
        path.write_text(HEADER + "\n" + row * 1_500_000, encoding="ascii")
    assert seconds_to_stop(BAD_ROWS_CHILD, call, str(path)) < 1.5, "stopped only once the rows were all passed over"


def test_two_threads_replay_at_once(generated):
    results = {}

    def run(market):
        results[market] = tessaline.replay(generated[market], levels=3)

    threads = [threading.Thread(target=run, args=(market,)) for market in ("spot", "coin_m_futures")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for market in ("spot", "coin_m_futures"):
        alone = tessaline.replay(generated[market], levels=3)
        for name in alone.columns:
            assert np.array_equal(results[market][name], alone[name], equal_nan=True)


@pytest.mark.parametrize("key, every", [("timestamp_of_receive", None), ("event_time", None), ("grid_time", 100)])
def test_to_pandas_indexed_by_a_time_key(generated, key, every):
    pandas = pytest.importorskip("pandas")
    result = tessaline.replay(generated["spot"], ["midPrice"], every=every)
    frame = result.to_pandas(index=key)
    assert isinstance(frame.index, pandas.DatetimeIndex) and frame.index.name == key
    assert str(frame.index.dtype) == "datetime64[ms, UTC]"
    assert (frame.index.asi8 == result[key]).all() and key not in frame.columns
    assert frame["midPrice"].tolist() == result["midPrice"].tolist()


@pytest.mark.parametrize("index, match", [("grid_time", "no 'grid_time' column"), ("midPrice", "index must be")])
def test_to_pandas_refuses_an_index_that_is_no_time_key_of_the_result(generated, index, match):
    pytest.importorskip("pandas")
    with pytest.raises(ValueError, match=match):
        tessaline.replay(generated["spot"], ["midPrice"]).to_pandas(index=index)


def test_the_result_is_a_table_not_a_mapping(generated):
    import collections.abc

    result = tessaline.replay(generated["spot"], ["midPrice"])
    assert not isinstance(result, collections.abc.Mapping)
    assert len(result) == len(result["midPrice"]) and list(result) == result.columns
    for name in ("state", "bad_lines"):
        with pytest.raises(AttributeError):
            setattr(result, name, None)


def test_arrow_requested_schema_is_cast_to_or_refused(generated):
    pyarrow = pytest.importorskip("pyarrow")
    result = tessaline.replay(generated["spot"], ["midPrice"])
    native = pyarrow.table(result).schema
    wanted = native.set(native.get_field_index("midPrice"), pyarrow.field("midPrice", pyarrow.float32()))
    table = pyarrow.RecordBatchReader._import_from_c_capsule(
        result.__arrow_c_stream__(wanted.__arrow_c_schema__())).read_all()
    assert table.schema == wanted
    assert table.column("midPrice").to_pylist() == pyarrow.array(result["midPrice"], pyarrow.float32()).to_pylist()
    other = pyarrow.schema([pyarrow.field("price", pyarrow.float64())])
    with pytest.raises(ValueError):
        result.__arrow_c_stream__(other.__arrow_c_schema__())


def test_to_pandas_types(generated):
    pytest.importorskip("pandas")
    frame = tessaline.replay(generated["spot"], ["midPrice", "isAggressorAsk"], levels=1).to_pandas()
    assert list(frame.columns) == ["event", "timestamp_of_receive", "event_time", "transaction_time", "kind",
                                   "midPrice", "isAggressorAsk", "ask_price_1", "ask_qty_1", "bid_price_1", "bid_qty_1"]
    assert str(frame["kind"].dtype) == "category"
    assert list(frame["kind"].cat.categories) == ["depth_update", "snapshot_level", "trade"]
    assert frame["isAggressorAsk"].dtype == bool and frame["event"].dtype == np.int64


def test_arrow_stream_read_by_pyarrow(generated):
    pyarrow = pytest.importorskip("pyarrow")
    result = tessaline.replay(generated["spot"], ["midPrice", "isAggressorAsk"], levels=1)
    table = pyarrow.table(result)
    assert table.column_names == result.columns
    assert table.schema.field("event").type == pyarrow.int64()
    assert table.schema.field("kind").type == pyarrow.dictionary(pyarrow.int8(), pyarrow.utf8())
    assert table.schema.field("midPrice").type == pyarrow.float64()
    assert table.schema.field("isAggressorAsk").type == pyarrow.bool_()
    for name in result.columns:
        column = table.column(name).combine_chunks()
        values = column.indices if name == "kind" else column
        assert np.array_equal(values.to_numpy(zero_copy_only=False), result[name], equal_nan=True), name
    kinds = table.column("kind").chunk(0)
    assert kinds.dictionary.to_pylist() == ["depth_update", "snapshot_level", "trade"]
    # The same categorical in every export.
    assert table.column("kind").to_pylist() == result.to_pandas()["kind"].tolist()
    # Zero copy for a plain column: pyarrow's buffer is the column's own memory.
    buffer = table.column("midPrice").chunk(0).buffers()[1]
    assert buffer.address == result["midPrice"].ctypes.data
    del result
    assert table.column("bid_qty_1").to_numpy().shape == (table.num_rows,)


def test_arrow_columns_moved_out_of_the_batch_outlive_it_and_the_result(tmp_path):
    # A consumer may keep some columns of a batch (moving their structs out)
    # and release the rest: what it kept stays valid on its own.
    import ctypes
    import gc

    from arrow_abi import GET_NEXT, GET_SCHEMA, RELEASE_ARRAY, RELEASE_SCHEMA, ArrowArray, ArrowSchema, move_out, stream_of

    events = book_events([(101.0, 1.0), (102.0, 2.0)], [(100.0, 1.0), (99.0, 3.0)])
    path = session_csv(tmp_path / "s.csv", events + [("trade", True), ("depth", True, 101.0, 0.5), ("trade", False)])
    result = tessaline.replay(path, ["midPrice", "isAggressorAsk"])
    expected = {"event": result["event"].tolist(), "isAggressorAsk": result["isAggressorAsk"].tolist(),
                "kind": result["kind"].tolist()}
    capsule = result.__arrow_c_stream__()
    stream = stream_of(capsule)
    schema, batch = ArrowSchema(), ArrowArray()
    assert GET_SCHEMA(stream.contents.get_schema)(stream, ctypes.byref(schema)) == 0
    assert GET_NEXT(stream.contents.get_next)(stream, ctypes.byref(batch)) == 0
    kept = {}
    for name in expected:
        index = result.columns.index(name)
        kept[name] = (move_out(schema.children[index].contents), move_out(batch.children[index].contents))
    RELEASE_ARRAY(batch.release)(ctypes.byref(batch))
    RELEASE_SCHEMA(schema.release)(ctypes.byref(schema))
    del capsule, stream, result
    gc.collect()
    reuse = [np.full(64, 7, dtype=np.int64) for _ in range(1000)]  # noqa: F841  takes freed memory
    for name, (field, column) in kept.items():
        assert field.name == name.encode()
        if name == "event":
            values = ctypes.cast(column.buffers[1], ctypes.POINTER(ctypes.c_int64))
            assert [values[i] for i in range(column.length)] == expected[name]
        elif name == "kind":  # int8 codes, and a dictionary of their names that the column owns
            codes = ctypes.cast(column.buffers[1], ctypes.POINTER(ctypes.c_int8))
            assert [codes[i] for i in range(column.length)] == expected[name]
            assert field.dictionary.contents.format == b"u" and column.dictionary.contents.length == 3
            offsets = ctypes.cast(column.dictionary.contents.buffers[1], ctypes.POINTER(ctypes.c_int32))
            text = ctypes.string_at(column.dictionary.contents.buffers[2], offsets[3])
            assert text == b"depth_updatesnapshot_leveltrade"
        else:
            bits = ctypes.cast(column.buffers[1], ctypes.POINTER(ctypes.c_uint8))
            assert [bool(bits[i >> 3] >> (i & 7) & 1) for i in range(column.length)] == expected[name]
        RELEASE_ARRAY(column.release)(ctypes.byref(column))
        RELEASE_SCHEMA(field.release)(ctypes.byref(field))
        assert column.release is None and field.release is None


def test_arrow_stream_read_by_polars(generated):
    polars = pytest.importorskip("polars")
    result = tessaline.replay(generated["coin_m_futures"], ["gap", "isAggressorAsk"], levels=2)
    frame = polars.DataFrame(result)
    assert frame.columns == result.columns
    assert frame.schema["event"] == polars.Int64
    assert frame.schema["kind"] == polars.Categorical
    assert frame.schema["isAggressorAsk"] == polars.Boolean
    for name in result.columns:
        values = frame[name].to_physical() if name == "kind" else frame[name]
        if name == "kind":  # polars numbers categories by first appearance
            assert frame[name].to_list() == result.to_pandas()["kind"].tolist()
        else:
            assert np.array_equal(values.to_numpy(), result[name], equal_nan=True), name
