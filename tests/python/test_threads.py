"""Calls from several Python threads at once, each thread on its own simulator
and its own files. The module holds the interpreter lock for the whole of a
call, so the calls run one after another; what this shows is that nothing
inside the module is shared between calls: every thread gets exactly the
results it gets alone, its failures carry its own messages, and every console
line comes out whole.
"""

from __future__ import annotations

import re
import sys
import threading
import time

import pytest

from tessaline import OrderBook, OrderBookEntry, OrderBookSessionSimulator

from csv_fixtures import ALL_VARIABLES, book_events, positional_csv, session_csv, usd_m_depth_row

THREADS = 4
ROUNDS = 25
LEAD = "Błąd przetwarzania linii: "
TIMING_LINE = re.compile(r"(Start timestamp \(ms\): -?\d+|Finish timestamp \(ms\): -?\d+|elapsed: \d+ ms)")


def thread_files(tmp_path, k: int) -> dict:
    """Files whose results differ from thread to thread, each with one bad row."""
    base = 100.0 + 10 * k
    events = (book_events(asks=[(base + 1 + i, 1.0 + k) for i in range(3 + k)],
                          bids=[(base - i, 2.0) for i in range(2 + k)])
              + [("trade", k % 2 == 0)]
              + [("depth", True, base + 0.5 - i * 0.01, 1.0) for i in range(20)]
              + [f"BAD_STREAM_{k},SPOT"])
    directory = tmp_path / f"thread{k}"
    directory.mkdir()
    return {
        "session": session_csv(directory / "session.csv", events),
        "positional": positional_csv(directory, "difference_depth_usd_m_futures_btcusdt_part1.csv",
                                     [usd_m_depth_row(i % 2 == 0, base + i, 1.0 + k, receive=i) for i in range(50)]
                                     + [f"bad row {k}"]),
        "missing": str(directory / "missing.csv"),
        "bad_report": f"{LEAD}BAD_STREAM_{k},SPOT - Unknown StreamType: BAD_STREAM_{k}",
        "positional_report": (f"{LEAD}bad row {k} - Error decoding OrderBookEntry: Not enough tokens to decode: "
                              f"OrderBookEntry (FUTURES): bad row {k}"),
    }


def levels(side) -> list[tuple]:
    return [(e.price, e.quantity, e.is_ask, e.timestamp_of_receive, e.symbol) for e in side]


def one_round(sim: OrderBookSessionSimulator, files: dict, k: int) -> dict:
    result = {"rows": sim.compute_variables(files["session"], ALL_VARIABLES)}
    snapshot = sim.compute_final_depth_snapshot(files["positional"])
    result["snapshot"] = (levels(snapshot.bids), levels(snapshot.asks))
    sim.compute_backtest(files["session"], ALL_VARIABLES)
    try:
        sim.compute_variables(files["missing"], ["gap"])
    except RuntimeError as error:
        result["error"] = str(error)
    book = OrderBook()
    for i in range(30):
        entry = OrderBookEntry()
        entry.is_ask, entry.price, entry.quantity = i % 2 == 1, 50.0 + k + i, float(i + 1)
        book.add_order(entry)
    result["book"] = (levels(book.bids), levels(book.asks))
    return result


def test_threads_on_separate_simulators_get_their_own_results(tmp_path, capfd):
    files = [thread_files(tmp_path, k) for k in range(THREADS)]
    expected = [one_round(OrderBookSessionSimulator(), files[k], k) for k in range(THREADS)]
    assert all(expected[k]["error"] == f"Nie można otworzyć pliku: {files[k]['missing']}" for k in range(THREADS))
    assert len({repr(e["rows"]) for e in expected}) == THREADS  # the threads' results really differ
    capfd.readouterr()

    results: list[list[dict]] = [[] for _ in range(THREADS)]
    failures: list[BaseException] = []
    barrier = threading.Barrier(THREADS)

    def work(k: int) -> None:
        try:
            sim = OrderBookSessionSimulator()
            barrier.wait()
            for _ in range(ROUNDS):
                results[k].append(one_round(sim, files[k], k))
        except BaseException as failure:  # reported below, with the thread's number
            failures.append(failure)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # hand the interpreter lock over as often as possible
    try:
        threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=300)
    finally:
        sys.setswitchinterval(interval)
    out, err = capfd.readouterr()

    assert not failures, failures
    for k in range(THREADS):
        assert len(results[k]) == ROUNDS
        assert all(result == expected[k] for result in results[k]), f"thread {k}"

    # Every console line whole: each report as many times as its rows were read.
    err_lines = err.splitlines()
    for k in range(THREADS):
        assert err_lines.count(files[k]["bad_report"]) == 2 * ROUNDS  # compute_variables and compute_backtest
        assert err_lines.count(files[k]["positional_report"]) == ROUNDS
    assert len(err_lines) == 3 * ROUNDS * THREADS
    timing = [line for line in out.splitlines() if TIMING_LINE.fullmatch(line)]
    assert len(timing) == 3 * 2 * ROUNDS * THREADS  # three lines per compute_variables and compute_backtest


def test_a_call_holds_the_interpreter_lock_throughout(tmp_path, capfd):
    """While one thread is inside a replay, another thread's Python code does
    not run: a spinning thread stamps the monotonic clock (the clock of the
    timing lines) on every turn, and no stamp falls inside the replay loop."""
    path = session_csv(tmp_path / "big.csv", book_events(
        asks=[(5000.0 - i * 0.01, 1.0) for i in range(300_000)], bids=[(999.0, 1.0), (998.0, 1.0)], kind="depth"))
    stamps: list[int] = []
    stop = threading.Event()

    def spin() -> None:
        while not stop.is_set():
            stamps.append(time.monotonic_ns())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.02)
        OrderBookSessionSimulator().compute_backtest(path, [])
        time.sleep(0.02)
    finally:
        stop.set()
        spinner.join()
        sys.setswitchinterval(interval)
    out, _ = capfd.readouterr()
    start_ms, finish_ms = (int(v) for v in re.findall(r"timestamp \(ms\): (-?\d+)", out))
    if finish_ms - start_ms < 3:
        pytest.skip("replay loop too short to observe")
    # The loop began before (start + 1) ms and ended after finish ms.
    inside = [t for t in stamps if (start_ms + 1) * 1_000_000 <= t < finish_ms * 1_000_000]
    assert stamps[0] < start_ms * 1_000_000 and stamps[-1] > (finish_ms + 1) * 1_000_000  # the spinner ran
    assert inside == []


def test_a_thread_with_a_small_stack_reads_a_large_file(tmp_path):
    """Python lets a thread have a stack of 64 KiB; a file large enough to be
    read in two halves must not need more of it than that."""
    events = book_events(asks=[(5000.0 - i * 0.01, 1.0) for i in range(120_000)],
                         bids=[(999.0, 1.0), (998.0, 2.0)], kind="depth") + [("trade", True)]
    path = session_csv(tmp_path / "large.csv", events)
    assert (tmp_path / "large.csv").stat().st_size > 8 << 20
    expected = OrderBookSessionSimulator().compute_variables(path, ALL_VARIABLES)
    results: list = []
    previous = threading.stack_size(64 << 10)
    try:
        worker = threading.Thread(
            target=lambda: results.append(OrderBookSessionSimulator().compute_variables(path, ALL_VARIABLES)))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert results == [expected] and len(expected) == 1
