"""The replay from a CSV file to Python results: metric rows, timing lines, the
final snapshot, the bindings' signatures, and every failure a script can meet."""

import gc
import math
import os
import pathlib
import re
import sys
import time

import pytest

from tessaline import FinalOrderBookSnapshot, OrderBookEntry, OrderBookSessionSimulator

from csv_fixtures import ALL_VARIABLES, book_events, positional_csv, session_csv, usd_m_depth_row

TIMING = re.compile(
    r"Start timestamp \(ms\): (-?\d+)\nFinish timestamp \(ms\): (-?\d+)\nelapsed: (\d+) ms\n"
)

# Asks 101 (3) and 102.5 (1), bids 100 (1) and 99 (1), then a trade whose
# buyer was the maker.
WORKED_BOOK = book_events(asks=[(101.0, 3.0), (102.5, 1.0)], bids=[(100.0, 1.0), (99.0, 1.0)])


@pytest.fixture
def sim():
    return OrderBookSessionSimulator()


def variables_of(sim, path, variables, capfd=None):
    rows = sim.compute_variables(path, variables)
    if capfd is not None:
        out, err = capfd.readouterr()
        assert TIMING.fullmatch(out), out
        assert err == ""
    return rows


# --- metrics through a file ------------------------------------------------


def test_worked_example_every_metric(tmp_path, sim, capfd):
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True)])
    rows = variables_of(sim, path, ALL_VARIABLES, capfd)
    assert rows == [[101.0, 100.0, 100.5, -0.5, 0.0, (2.0 - 4.0) / 6.0, 0.5, 1]]
    assert [type(v) for v in rows[0]] == [float] * 7 + [int]


@pytest.mark.parametrize("asks, bids, expected", [
    (5, 3, -0.25),
    (3, 5, 0.25),
])
def test_queue_imbalance_counts_levels(tmp_path, sim, asks, bids, expected):
    events = book_events(asks=[(101.0 + i, 1.0) for i in range(asks)],
                         bids=[(100.0 - i, 1.0) for i in range(bids)])
    path = session_csv(tmp_path / "s.csv", events + [("trade", False)])
    assert sim.compute_variables(path, ["queueImbalance"]) == [[expected]]


@pytest.mark.parametrize("events, best_asks", [
    pytest.param(WORKED_BOOK, [], id="no trade, no rows"),
    pytest.param([("trade", False)] + WORKED_BOOK, [101.0], id="rows from the fourth level on"),
    pytest.param(WORKED_BOOK[:3] + [("trade", True), WORKED_BOOK[3]], [101.0], id="trade before the last level"),
    pytest.param(WORKED_BOOK + [("trade", True), ("depth", True, 101.0, 0.0), ("depth", True, 100.5, 2.0)],
                 [101.0, 100.5], id="a side below two levels yields no row"),
    pytest.param(WORKED_BOOK + [("trade", True), ("depth", False, 98.0, 0.0), ("depth", True, 103.0, 1.0)],
                 [101.0, 101.0, 101.0], id="removing an absent level still gives a row"),
])
def test_rows_start_once_both_sides_hold_two_levels_and_a_trade_was_seen(tmp_path, sim, events, best_asks):
    path = session_csv(tmp_path / "s.csv", events)
    assert sim.compute_variables(path, ["bestAsk"]) == [[p] for p in best_asks]


def test_a_trade_changes_only_the_aggressor_flag(tmp_path, sim):
    path = session_csv(tmp_path / "s.csv", [("trade", False)] + WORKED_BOOK + [("trade", True), ("trade", False)])
    rows = sim.compute_variables(path, ALL_VARIABLES)
    assert len(rows) == 3
    assert rows[0][:7] == rows[1][:7] == rows[2][:7]
    assert [row[7] for row in rows] == [0, 1, 0]


@pytest.mark.parametrize("variables, expected_row", [
    pytest.param(["midPrice", "midPrice"], [100.5, 100.5], id="duplicates"),
    pytest.param(["isAggressorAsk"], [1], id="flag alone"),
    pytest.param(["gap", "bestAsk"], [0.5, 101.0], id="caller's order"),
    pytest.param([], [], id="no names"),
])
def test_values_follow_the_callers_names(tmp_path, sim, variables, expected_row):
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True), ("trade", True)])
    rows = sim.compute_variables(path, variables)
    assert rows == [expected_row, expected_row]
    if variables == ["isAggressorAsk"]:
        assert type(rows[0][0]) is int


def test_rows_are_plain_lists_the_collector_need_not_walk(tmp_path, sim):
    # A bid quantity changes between the rows and comes back: only the imbalances move.
    events = WORKED_BOOK + [("trade", False), ("depth", False, 99.0, 3.0), ("depth", False, 99.0, -0.5),
                            ("depth", False, 99.0, 3.0)]
    rows = sim.compute_variables(session_csv(tmp_path / "s.csv", events), ALL_VARIABLES)
    assert len(rows) == 4
    assert all(type(row) is list and not gc.is_tracked(row) for row in rows)
    # Equal values in a column are one object, also one seen a few rows
    # before; a changed one is new and right.
    assert all(rows[0][i] is row[i] for row in rows for i in (0, 1, 2, 3, 4, 6))
    assert [row[5] for row in rows] == [(2.0 - 4.0) / 6.0, (4.0 - 4.0) / 8.0, (0.5 - 4.0) / 4.5, 0.0]
    assert rows[3][5] is rows[1][5] and rows[2][5] is not rows[1][5]
    # Still ordinary lists: they can be changed, and hold what they are given.
    rows[0].append(rows)
    assert rows[0][-1] is rows
    rows[0].pop()


def test_the_result_holds_room_for_its_rows_only(tmp_path, sim):
    # Ten thousand events, one row: the list is no larger than a list of one.
    events = [("depth", False, 90.0 - i * 0.01, 1.0) for i in range(10_000)] + WORKED_BOOK + [("trade", True)]
    rows = sim.compute_variables(session_csv(tmp_path / "s.csv", events), ["bestAsk"])
    assert rows == [[101.0]]
    assert sys.getsizeof(rows) == sys.getsizeof([[101.0]])


def test_arguments_by_keyword(tmp_path, sim):
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", False)])
    assert sim.compute_variables(csv_path=path, variables=["gap"]) == sim.compute_variables(path, ["gap"])
    assert sim.compute_variables(path, ("gap",)) == [[0.5]]  # any sequence of str


def test_nan_and_negative_zero_quantities(tmp_path, sim):
    events = book_events(asks=[(101.0, "nan"), (102.0, 1.0)], bids=[(100.0, 1.0), (99.0, 2.0), (98.0, 1.0)])
    events += [("trade", False), ("depth", False, 98.0, "-0")]  # -0 removes the level
    rows = sim.compute_variables(session_csv(tmp_path / "s.csv", events), ["queueImbalance", "volumeImbalance"])
    assert rows[0][0] == 0.2 and math.isnan(rows[0][1])
    assert rows[1][0] == 0.0 and math.isnan(rows[1][1])


def test_undecodable_rows_are_reported_and_skipped(tmp_path, sim, capfd):
    bad = "DEPTH_SNAPSHOT,MOON,1"
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK[:2] + [bad, "# a comment"] + WORKED_BOOK[2:] + [("trade", 0)])
    rows = sim.compute_variables(path, ["midPrice"])
    out, err = capfd.readouterr()
    assert rows == [[100.5]]
    assert err == f"Błąd przetwarzania linii: {bad} - Unknown Market: MOON\n"
    assert TIMING.fullmatch(out)


def test_timing_lines(tmp_path, sim, capfd):
    before = time.monotonic_ns() // 1_000_000
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", False)])
    sim.compute_variables(path, ["gap"])
    out, _ = capfd.readouterr()
    after = time.monotonic_ns() // 1_000_000
    start, finish, elapsed = map(int, TIMING.fullmatch(out).groups())
    # Python's monotonic clock is the same steady clock on Linux.
    assert before <= start <= finish <= after
    assert finish - start - 1 <= elapsed <= finish - start


def test_diagnostic_csv_holds_the_rows(tmp_path, sim):
    # The module writes its table to a path fixed when it was built; the
    # project's build puts it in the building user's cache directory.
    target = pathlib.Path.home() / ".cache" / "tessaline" / "compute_variables.csv"
    started = time.time()
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True), ("trade", False)])
    with pytest.raises(RuntimeError, match="^Unknown variable: x$"):
        # Written by the replay, before the conversion meets the unknown name.
        sim.compute_variables(path, ["midPrice", "x", "isAggressorAsk", "gap"])
    if not target.exists() or target.stat().st_mtime < started - 1:
        pytest.skip("module built with another diagnostic CSV path")
    assert target.read_text() == "midPrice,x,isAggressorAsk,gap\n100.5,,1,0.5\n100.5,,0,0.5\n"

    sim.compute_variables(session_csv(tmp_path / "n.csv", WORKED_BOOK), ["gap"])
    assert target.read_text() == "gap\n"  # no rows: the header only


# --- compute_backtest ------------------------------------------------------


def test_backtest_prints_timing_and_never_calls_the_callback(tmp_path, sim, capfd):
    calls = []
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True)])
    assert sim.compute_backtest(path, ["bestAsk"], calls.append) is None
    assert sim.compute_backtest(path, [], print) is None
    assert sim.compute_backtest(csv_path=path, variables=["nothing"], python_callback=None) is None
    assert sim.compute_backtest(path, ["gap"]) is None
    out, err = capfd.readouterr()
    assert re.fullmatch(f"(?:{TIMING.pattern}){{4}}", out), out
    assert err == ""
    assert calls == []


def test_backtest_of_an_empty_file_still_prints_timing(tmp_path, sim, capfd):
    empty = tmp_path / "empty.csv"
    empty.write_text("")
    sim.compute_backtest(str(empty), [])
    out, err = capfd.readouterr()
    assert TIMING.fullmatch(out) and err == ""


@pytest.mark.parametrize("call", [
    pytest.param(lambda sim, path: sim.compute_backtest(path, "bestAsk"), id="backtest with a str"),
    pytest.param(lambda sim, path: sim.compute_backtest(path), id="backtest without variables"),
    pytest.param(lambda sim, path: sim.compute_variables(path, ["gap", 1]), id="variables with an int"),
    pytest.param(lambda sim, path: sim.compute_variables(20240808, ["gap"]), id="int path"),
    pytest.param(lambda sim, path: sim.compute_final_depth_snapshot(None), id="snapshot of None"),
])
def test_bad_arguments_raise_type_error_before_anything_runs(tmp_path, sim, capfd, call):
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True)])
    with pytest.raises(TypeError):
        call(sim, path)
    assert capfd.readouterr() == ("", "")


# --- failures that reach a script ------------------------------------------


def test_compute_variables_on_a_missing_file(tmp_path, sim, capfd):
    missing = str(tmp_path / "missing.csv")
    with pytest.raises(RuntimeError) as raised:
        sim.compute_variables(missing, ["gap"])
    assert str(raised.value) == "Nie można otworzyć pliku: " + missing
    assert capfd.readouterr() == ("", "")


def test_compute_backtest_on_a_missing_file(tmp_path, sim, capfd):
    missing = str(tmp_path / "nope" / "x.csv")
    with pytest.raises(RuntimeError, match="^Nie można otworzyć pliku: " + re.escape(missing) + "$"):
        sim.compute_backtest(missing, [])
    assert capfd.readouterr() == ("", "")


def test_zero_total_volume_fails_the_replay(tmp_path, sim, capfd):
    events = book_events(asks=[(101.0, 1.0), (102.0, -1.0)], bids=[(100.0, 2.0), (99.0, -2.0)])
    path = session_csv(tmp_path / "s.csv", events + [("trade", False)])
    with pytest.raises(RuntimeError) as raised:
        sim.compute_variables(path, ["bestAsk", "volumeImbalance"])
    assert str(raised.value) == "Total volume is zero, cannot calculate volume imbalance"
    assert capfd.readouterr() == ("", "")  # no timing lines
    assert sim.compute_variables(path, ["bestAsk"]) == [[101.0]]  # not selected, no error


@pytest.mark.parametrize("variables", [["bestAsk", "volumeImbalance"], ["volumeImbalance", "x"]],
                         ids=["known names", "an unknown name"])
def test_a_late_zero_total_fails_the_call_after_rows_were_converted(tmp_path, sim, capfd, variables):
    # The rows are turned into lists while later ones are still being made:
    # a failure two hundred thousand rows in still fails the whole call,
    # before the unknown name that the conversion met long before.
    changes = [("depth", False, 98.0, 1.0 + i % 2) for i in range(200_000)]
    zero = ("depth", False, 97.0, -8.0)  # bids 1 + 1 + 2 - 8 against asks 3 + 1
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", False)] + changes + [zero])
    with pytest.raises(RuntimeError, match="^Total volume is zero, cannot calculate volume imbalance$"):
        sim.compute_variables(path, variables)
    assert capfd.readouterr() == ("", "")  # no timing lines
    assert len(sim.compute_variables(path, ["bestAsk"])) == 200_002


@pytest.mark.parametrize("name", ["best_ask", "BestAsk", "gap ", ""])
def test_unknown_variable_raises_only_when_there_are_rows(tmp_path, sim, capfd, name):
    with_rows = session_csv(tmp_path / "rows.csv", WORKED_BOOK + [("trade", True)])
    with pytest.raises(RuntimeError) as raised:
        sim.compute_variables(with_rows, ["gap", name])
    assert str(raised.value) == "Unknown variable: " + name
    out, _ = capfd.readouterr()
    assert TIMING.fullmatch(out), "the replay ran to its end before the conversion failed"

    without_rows = session_csv(tmp_path / "none.csv", WORKED_BOOK)
    assert sim.compute_variables(without_rows, [name]) == []


# --- compute_final_depth_snapshot -------------------------------------------


def depth_file(tmp_path, rows):
    return positional_csv(tmp_path, "difference_depth_usd_m_futures_btcusdt_t.csv", rows)


def test_snapshot_sides_are_best_first_with_the_last_values(tmp_path, sim, capfd):
    path = depth_file(tmp_path, [
        usd_m_depth_row(False, 99.0, 1.0, receive=1),
        usd_m_depth_row(False, 100.0, 2.0, receive=2),
        usd_m_depth_row(True, 102.0, 3.0, receive=3),
        usd_m_depth_row(True, 101.0, 4.0, receive=4),
        usd_m_depth_row(False, 99.0, 5.0, receive=5, symbol="LAST"),
        usd_m_depth_row(True, 102.0, 0.0, receive=6),
        usd_m_depth_row(True, 103.0, 7.0, receive=7),
    ])
    snap = sim.compute_final_depth_snapshot(path)
    assert capfd.readouterr() == ("", "")
    assert [(e.price, e.quantity, e.is_ask) for e in snap.bids] == [(100.0, 2.0, False), (99.0, 5.0, False)]
    assert [(e.price, e.quantity, e.is_ask) for e in snap.asks] == [(101.0, 4.0, True), (103.0, 7.0, True)]
    last = snap.bids[1]
    assert (last.timestamp_of_receive, last.symbol, last.event_time, last.transaction_time) == (5, "LAST", 6, 7)
    assert (last.stream, last.event_type, last.final_update_id_in_last_stream) == ("btcusdt@depth", "depthUpdate", 9)
    assert repr(snap) == "<FinalOrderBookSnapshot bids=2 asks=2>"
    assert all(isinstance(e, OrderBookEntry) for e in snap.bids + snap.asks)


def test_snapshot_views_write_through_and_keep_the_snapshot_alive(tmp_path, sim):
    path = depth_file(tmp_path, [usd_m_depth_row(False, 100.0, 1.0), usd_m_depth_row(True, 101.0, 1.0)])
    snap = sim.compute_final_depth_snapshot(path)
    snap.bids[0].quantity = 5.0
    assert snap.bids[0].quantity == 5.0
    assert snap.bids is not snap.bids  # a new list on every read

    element = sim.compute_final_depth_snapshot(path).bids[0]  # the snapshot itself is not kept
    gc.collect()
    assert (element.price, element.quantity) == (100.0, 1.0)

    with pytest.raises(AttributeError):
        snap.bids = []


def test_new_snapshot_is_empty():
    snap = FinalOrderBookSnapshot()
    assert snap.bids == [] and snap.asks == []
    assert repr(snap) == "<FinalOrderBookSnapshot bids=0 asks=0>"
    assert str(snap) == repr(snap)


@pytest.mark.parametrize("name, content, report", [
    pytest.param("x.csv", "h\n", "Exception: Unknown market in CSV name: x\n", id="no market word"),
    pytest.param("spot_x_y.csv", "h\n", "Exception: Unknown stream type in CSV name: spot_x_y\n", id="no stream word"),
    pytest.param("spot_trade.csv", "h\n", "Exception: CSV name format is incorrect: spot_trade\n", id="two tokens"),
    pytest.param("difference_depth_spot_btcusdt_t.csv", None, "Exception: Nie można otworzyć pliku: {path}\n",
                 id="missing file"),
    pytest.param("trade_spot_btcusdt_t.csv", "h\n1,s,trade,2,3,BTCUSDT,4,100,1,1,True\n", "",
                 id="trades only, no message"),
])
def test_snapshot_failures_give_an_empty_snapshot(tmp_path, sim, capfd, name, content, report):
    path = tmp_path / name
    if content is not None:
        path.write_text(content)
    snap = sim.compute_final_depth_snapshot(str(path))
    assert (snap.bids, snap.asks) == ([], [])
    assert capfd.readouterr() == ("", report.format(path=path))


def test_snapshot_reports_rows_that_do_not_decode(tmp_path, sim, capfd):
    path = depth_file(tmp_path, ["1,2,3", usd_m_depth_row(True, 101.0, 1.0)])
    snap = sim.compute_final_depth_snapshot(path)
    assert len(snap.asks) == 1
    assert capfd.readouterr().err == (
        "Błąd przetwarzania linii: 1,2,3 - Error decoding OrderBookEntry: "
        "Not enough tokens to decode: OrderBookEntry (FUTURES): 1,2,3\n")


# --- the classes as Python sees them ---------------------------------------


PATH = "str | bytes | os.PathLike[str] | os.PathLike[bytes]"


def test_simulator_signatures_and_docstrings():
    sim_cls = OrderBookSessionSimulator
    docs = {name: getattr(sim_cls, name).__doc__ for name in
            ("compute_backtest", "compute_final_depth_snapshot", "compute_variables")}
    assert docs["compute_backtest"].endswith(
        f"(self: tessaline.OrderBookSessionSimulator, csv_path: {PATH}, variables: list[str], "
        "python_callback: object = None) -> None\n\nUruchamia backtest; zwraca void\n")
    assert docs["compute_final_depth_snapshot"].endswith(
        f"(self: tessaline.OrderBookSessionSimulator, csv_path: {PATH}) -> tessaline.FinalOrderBookSnapshot\n\n"
        "Zwraca FinalOrderBookSnapshot\n")
    assert docs["compute_variables"].endswith(
        f"(self: tessaline.OrderBookSessionSimulator, csv_path: {PATH}, variables: list[str]) -> list\n\n"
        "Oblicza metryki z pliku CSV i zwraca listę list wartości\n")
    members = [name for name in vars(sim_cls) if not name.startswith("_")]
    assert members == ["compute_backtest", "compute_final_depth_snapshot", "compute_variables"]
    snap_members = [name for name in vars(FinalOrderBookSnapshot) if not name.startswith("_")]
    assert snap_members == ["bids", "asks"]
    assert "list[tessaline.OrderBookEntry]" in FinalOrderBookSnapshot.bids.fget.__doc__


def test_one_simulator_serves_many_calls(tmp_path, sim):
    path = session_csv(tmp_path / "s.csv", WORKED_BOOK + [("trade", True)])
    assert sim.compute_variables(path, ["gap"]) == sim.compute_variables(path, ["gap"]) == [[0.5]]
    with pytest.raises(AttributeError):
        sim.state = 1
