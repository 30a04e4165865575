"""Path arguments: str (file-system encoding with its error handler, so names
that are not valid UTF-8 work as os.listdir returns them), bytes and any
os.PathLike, for every call that takes a path."""

from __future__ import annotations

import os
import pathlib

import pytest

from tessaline import OrderBookMetrics, OrderBookSessionSimulator

from csv_fixtures import HEADER, session_row, usd_m_depth_row


class BytesPathLike:
    def __init__(self, path: bytes):
        self.path = path

    def __fspath__(self) -> bytes:
        return self.path


PATH_FORMS = {
    "str": os.fsdecode,
    "bytes": lambda raw: raw,
    "pathlib": lambda raw: pathlib.Path(os.fsdecode(raw)),
    "PathLike of bytes": BytesPathLike,
}


@pytest.fixture
def odd_dir(tmp_path) -> bytes:
    """A directory whose name is not valid UTF-8, as its raw bytes."""
    raw = os.fsencode(tmp_path) + b"/day-\xff\xfe"
    os.mkdir(raw)
    return raw


def write_session(directory: bytes) -> bytes:
    events = [("snap", True, 101.0, 3.0), ("snap", True, 102.5, 1.0),
              ("snap", False, 100.0, 1.0), ("snap", False, 99.0, 1.0), ("trade", True)]
    path = directory + b"/session.csv"
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join([HEADER] + [session_row(event) for event in events]) + "\n")
    return path


@pytest.mark.parametrize("form", PATH_FORMS)
def test_replays_read_any_path_form(odd_dir, form):
    to_arg = PATH_FORMS[form]
    sim = OrderBookSessionSimulator()
    session = write_session(odd_dir)
    assert sim.compute_variables(to_arg(session), ["midPrice", "gap"]) == [[100.5, 0.5]]
    assert sim.compute_backtest(to_arg(session), []) is None
    depth_file = odd_dir + b"/difference_depth_usd_m_futures_btcusdt_x.csv"
    with open(depth_file, "w") as out:
        out.write("header\n" + usd_m_depth_row(True, 101.0, 2.0) + "\n")
    snapshot = sim.compute_final_depth_snapshot(to_arg(depth_file))
    assert [(level.price, level.quantity) for level in snapshot.asks] == [(101.0, 2.0)]


@pytest.mark.parametrize("form", PATH_FORMS)
def test_to_csv_writes_to_any_path_form(odd_dir, form):
    target = odd_dir + b"/table.csv"
    OrderBookMetrics(["gap", "bestAsk"]).to_csv(PATH_FORMS[form](target))
    with open(target) as written:
        assert written.read() == "gap,bestAsk\n"


def test_a_missing_file_names_the_path_as_it_was_passed(odd_dir):
    missing = os.fsdecode(odd_dir + b"/missing.csv")
    with pytest.raises(RuntimeError) as raised:
        OrderBookSessionSimulator().compute_backtest(missing, [])
    assert str(raised.value) == "Nie można otworzyć pliku: " + missing


def test_what_is_no_path_is_refused_before_anything_runs():
    sim = OrderBookSessionSimulator()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        sim.compute_backtest(20240808, [])
    with pytest.raises(TypeError, match="incompatible function arguments"):
        OrderBookMetrics([]).to_csv(None)

    class BrokenPath:
        def __fspath__(self):
            raise ValueError("no path today")

    with pytest.raises(ValueError, match="no path today"):
        sim.compute_final_depth_snapshot(BrokenPath())


@pytest.mark.parametrize("form", ["str", "pathlib"])
def test_research_calls_read_a_name_that_is_not_utf8(odd_dir, form, capsys):
    import tessaline
    from tessaline.cli import main

    session = PATH_FORMS[form](write_session(odd_dir))
    result = tessaline.replay(session, ["midPrice", "gap"])
    assert (result["midPrice"].tolist(), result["gap"].tolist()) == ([100.5], [0.5])
    assert tessaline.final_book(session).state == tessaline.book_effect(session).state()
    report = tessaline.check(session)
    assert report.rows == 5 and report.path == os.fspath(session)
    assert main(["check", os.fspath(session)]) == 0
    assert "day-\\xff\\xfe" in capsys.readouterr().out  # the name's bytes, escaped


@pytest.fixture
def fifo(tmp_path) -> pathlib.Path:
    path = tmp_path / "fifo.csv"
    os.mkfifo(path)
    return path


NOT_A_FILE = {
    "missing": (lambda tmp, fifo: tmp / "missing.csv", FileNotFoundError),
    "empty path": (lambda tmp, fifo: "", FileNotFoundError),
    "directory": (lambda tmp, fifo: tmp, IsADirectoryError),
    "fifo": (lambda tmp, fifo: fifo, ValueError),
    "device": (lambda tmp, fifo: "/dev/zero", ValueError),
    "embedded NUL": (lambda tmp, fifo: str(tmp / "a\0b.csv"), ValueError),
}


@pytest.mark.parametrize("operation", ["replay", "final_book", "book_effect", "check"])
@pytest.mark.parametrize("case", NOT_A_FILE)
def test_one_rule_for_a_path_that_names_no_regular_file(tmp_path, fifo, operation, case):
    import tessaline

    make, error = NOT_A_FILE[case]
    with pytest.raises(error):
        getattr(tessaline, operation)(make(tmp_path, fifo))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
@pytest.mark.parametrize("operation", ["replay", "final_book", "book_effect", "check"])
def test_an_unreadable_file_is_a_permission_error(tmp_path, operation):
    import tessaline

    path = tmp_path / "locked.csv"
    path.write_text(HEADER + "\n")
    path.chmod(0)
    with pytest.raises(PermissionError):
        getattr(tessaline, operation)(path)
