"""Resources the module holds across calls: no file descriptor left open after
any call, whether it succeeds or fails; no memory growth over a thousand
repeated calls; and the memory of a book built from Python given back once
the book and its entries are gone.

Memory is the process's resident set (/proc/self/statm), compared against a
loose bound after a warm-up. Under AddressSanitizer freed memory waits in a
quarantine before it is reused, so the RSS checks are skipped there; the
sanitizer's own leak check covers the native code in that run.
"""

from __future__ import annotations

import gc
import os
import weakref

import pytest

from tessaline import OrderBook, OrderBookEntry, OrderBookMetrics, OrderBookSessionSimulator

from csv_fixtures import ALL_VARIABLES, book_events, positional_csv, session_csv, usd_m_depth_row

PAGE = os.sysconf("SC_PAGE_SIZE")
MB = 1024 * 1024


def open_fds() -> set[str]:
    """Descriptors open now, each as number -> target."""
    fds = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            fds.add(f"{fd} -> {os.readlink(f'/proc/self/fd/{fd}')}")
        except OSError:
            pass  # the descriptor listdir itself used, closed by now
    return fds


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def address_space() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * PAGE


def under_asan() -> bool:
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    return "libasan" in mapped or "libclang_rt.asan" in mapped


needs_plain_allocator = pytest.mark.skipif(under_asan(), reason="ASan's quarantine keeps freed memory resident")

WORKED = book_events(asks=[(101.0, 3.0), (102.5, 1.0)], bids=[(100.0, 1.0), (99.0, 1.0)]) + [("trade", True)]
# Enough rows that memory kept per call would show within a thousand calls.
MORE_LEVELS = book_events(asks=[(103.0 + i, 1.0) for i in range(300)], bids=[(98.0 - i * 0.1, 1.0) for i in range(300)],
                          kind="depth")


@pytest.fixture
def files(tmp_path):
    """Paths for every kind of call, good and bad."""
    directory = tmp_path / "difference_depth_spot_btcusdt_dir.csv"
    directory.mkdir()
    return {
        "session": session_csv(tmp_path / "session.csv", WORKED + MORE_LEVELS + ["not,a,row"]),
        "zero_volume": session_csv(tmp_path / "zero.csv", book_events(
            asks=[(101.0, 1.0), (102.0, 1.0)], bids=[(100.0, -1.0), (99.0, -1.0)]) + [("trade", False)]),
        "positional": positional_csv(tmp_path, "difference_depth_usd_m_futures_btcusdt_part1.csv",
                                     [usd_m_depth_row(True, 101.0, 1.0), usd_m_depth_row(False, 100.0, 2.0), "bad"]
                                     + [usd_m_depth_row(True, 200.0 + i, 1.0) for i in range(600)]),
        "missing": str(tmp_path / "missing" / "difference_depth_spot_btcusdt_x.csv"),
        "directory": str(directory),
        "bad_name": str(tmp_path / "session.csv"),
        "csv_out": str(tmp_path / "out.csv"),
        "csv_out_unopenable": str(tmp_path / "no" / "such" / "dir" / "out.csv"),
    }


def _build_and_print_book():
    book = OrderBook()
    for i in range(50):
        entry = OrderBookEntry()
        entry.is_ask, entry.price, entry.quantity = i % 2 == 0, 100.0 + i, 1.0
        book.add_order(entry)
    book.print_order_book()


# name, call(sim, files), the exception it raises (None when it returns)
CALLS = [
    ("compute_variables", lambda s, f: s.compute_variables(f["session"], ALL_VARIABLES), None),
    ("compute_variables, missing file", lambda s, f: s.compute_variables(f["missing"], ["gap"]), RuntimeError),
    ("compute_variables, directory", lambda s, f: s.compute_variables(f["directory"], ["gap"]), RuntimeError),
    ("compute_variables, metric error",
     lambda s, f: s.compute_variables(f["zero_volume"], ["volumeImbalance"]), RuntimeError),
    ("compute_variables, unknown variable", lambda s, f: s.compute_variables(f["session"], ["best_ask"]),
     RuntimeError),
    ("compute_backtest", lambda s, f: s.compute_backtest(f["session"], ["gap"], print), None),
    ("compute_backtest, missing file", lambda s, f: s.compute_backtest(f["missing"], []), RuntimeError),
    ("compute_final_depth_snapshot", lambda s, f: s.compute_final_depth_snapshot(f["positional"]), None),
    ("compute_final_depth_snapshot, missing file", lambda s, f: s.compute_final_depth_snapshot(f["missing"]), None),
    ("compute_final_depth_snapshot, directory", lambda s, f: s.compute_final_depth_snapshot(f["directory"]), None),
    ("compute_final_depth_snapshot, bad name", lambda s, f: s.compute_final_depth_snapshot(f["bad_name"]), None),
    ("to_csv", lambda s, f: OrderBookMetrics(ALL_VARIABLES).to_csv(f["csv_out"]), None),
    ("to_csv, unopenable path", lambda s, f: OrderBookMetrics(["gap"]).to_csv(f["csv_out_unopenable"]), None),
    ("order book built and printed", lambda s, f: _build_and_print_book(), None),
]


def _call(call, raises, sim, files):
    if raises is None:
        return call(sim, files)
    with pytest.raises(raises):
        call(sim, files)
    return None


@pytest.mark.parametrize("name, call, raises", CALLS, ids=[c[0] for c in CALLS])
def test_no_file_descriptor_left_open(files, capfd, name, call, raises):
    sim = OrderBookSessionSimulator()
    before = open_fds()
    for _ in range(3):
        _call(call, raises, sim, files)
    assert open_fds() == before


@needs_plain_allocator
@pytest.mark.parametrize("name, call, raises", CALLS, ids=[c[0] for c in CALLS])
def test_no_memory_growth_over_a_thousand_calls(files, capfd, name, call, raises):
    sim = OrderBookSessionSimulator()
    for _ in range(100):  # warm-up: allocator pools, pybind11's type caches, capture buffers
        _call(call, raises, sim, files)
        capfd.readouterr()
    gc.collect()
    start = rss()
    for i in range(1000):
        _call(call, raises, sim, files)
        if i % 100 == 0:
            capfd.readouterr()  # the console lines are pytest's memory, not the module's
    gc.collect()
    grown = rss() - start
    assert grown < 8 * MB, f"{name}: RSS grew by {grown / MB:.1f} MB over 1000 calls"


def _entries(count: int) -> list[OrderBookEntry]:
    entries = []
    for i in range(count):
        entry = OrderBookEntry()
        entry.is_ask = i % 2 == 0
        entry.price = 1000.0 + (i // 2) if entry.is_ask else 1000.0 - (i // 2) - 1
        entry.quantity = 1.0
        entry.symbol = "BTCUSDT-" + "x" * 40  # a text field that owns heap memory
        entries.append(entry)
    return entries


def test_book_keeps_its_entries_and_lets_them_go_with_it():
    entries = _entries(1000)
    refs = [weakref.ref(e) for e in entries]
    book = OrderBook()
    for entry in entries:
        book.add_order(entry)
    book_ref = weakref.ref(book)
    del entries, entry
    gc.collect()
    assert all(ref() is not None for ref in refs)  # the book keeps them
    assert len(book.asks) == len(book.bids) == 500
    del book
    gc.collect()
    assert book_ref() is None
    assert all(ref() is None for ref in refs)


@needs_plain_allocator
def test_memory_of_a_python_built_book_is_released():
    """Building and dropping a book of 200 000 entries (some 80 MB with their
    Python objects) again and again does not add up: what one round took is
    free again for the next, where a book kept alive would add its size."""
    def one_round():
        book = OrderBook()
        for entry in _entries(200_000):
            book.add_order(entry)
        assert len(book.asks) == 100_000
        del book
        gc.collect()

    one_round()
    one_round()  # the allocators have settled
    settled = rss()
    for _ in range(4):
        one_round()
    assert rss() - settled < 8 * MB


@needs_plain_allocator
def test_memory_of_metric_rows_is_released(tmp_path, capfd):
    """The rows of compute_variables (some 30 MB of lists and floats here)
    live in memory set aside for them by the call; once dropped, it goes back,
    and so does the address space set aside and never used. Each round keeps
    the previous round's rows until its own are made, so the memory of two
    calls is given back out of order."""
    changes = [("depth", i % 2 == 0, 98.0 - (i % 7) if i % 2 else 101.0 + (i % 5), 1.0 + i % 3)
               for i in range(200_000)]
    path = session_csv(tmp_path / "s.csv", WORKED + changes)
    sim = OrderBookSessionSimulator()

    def rounds(count):
        kept = None
        for _ in range(count):
            rows = sim.compute_variables(path, ALL_VARIABLES)
            assert len(rows) == 200_001  # the trade's row, then one row a change
            kept = rows
            del rows
        del kept
        gc.collect()
        capfd.readouterr()

    rounds(2)  # the allocators have settled
    settled, settled_space = rss(), address_space()
    rounds(4)
    assert rss() - settled < 8 * MB
    assert address_space() - settled_space < 8 * MB


def test_results_hold_no_native_state(files, capfd):
    """Metric rows are plain Python numbers; a snapshot's levels keep only the
    snapshot alive, and the snapshot goes once the last level is dropped."""
    sim = OrderBookSessionSimulator()
    rows = sim.compute_variables(files["session"], ALL_VARIABLES)
    assert all(type(v) in (float, int) for row in rows for v in row)
    snapshot = sim.compute_final_depth_snapshot(files["positional"])
    snapshot_ref = weakref.ref(snapshot)
    level = snapshot.asks[0]
    del snapshot
    gc.collect()
    assert snapshot_ref() is not None and level.price == 101.0
    del level
    gc.collect()
    assert snapshot_ref() is None
