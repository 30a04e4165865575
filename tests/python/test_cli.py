"""The tessaline command: its exit codes and outputs."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import tessaline
from check_fixtures import Msg, clean_items, write_recording
from csv_fixtures import book_events, positional_csv, session_csv, usd_m_depth_row
from tessaline.cli import main

has_replay = pytest.mark.skipif(not hasattr(tessaline, "replay"), reason="tessaline.replay not in this build")


@pytest.fixture
def clean_file(tmp_path):
    return write_recording(tmp_path / "clean.csv", clean_items("SPOT"), "SPOT")


@pytest.fixture
def faulty_file(tmp_path):
    return write_recording(tmp_path / "faulty.csv", clean_items("SPOT") + [Msg(900, 901, [(True, 150.0, 1.0)])],
                           "SPOT")


@pytest.mark.parametrize("files, code", [
    (["clean"], 0),
    (["clean", "faulty"], 1),
    (["faulty", "missing"], 2),
    (["missing", "clean"], 2),
])
def test_check_exit_codes(clean_file, faulty_file, tmp_path, capsys, files, code):
    paths = {"clean": clean_file, "faulty": faulty_file, "missing": str(tmp_path / "missing.csv")}
    assert main(["check"] + [paths[name] for name in files]) == code
    out, err = capsys.readouterr()
    for name in files:
        if name == "missing":
            assert "missing.csv" in err
        else:
            assert paths[name] in out
    if "faulty" in files:
        assert "gap" in out


def test_check_json(clean_file, faulty_file, tmp_path, capsys):
    missing = str(tmp_path / "missing.csv")
    assert main(["check", "--json", clean_file, faulty_file, missing]) == 2
    reports = json.loads(capsys.readouterr().out)
    assert [r.get("clean") for r in reports] == [True, False, None]
    assert reports[1]["symbols"][0]["update_ids"]["gaps"] == 1
    assert reports[2]["path"] == missing and "error" in reports[2]


@pytest.mark.parametrize("command", [[], ["check"], ["replay"], ["book"]])
def test_help_of_every_subcommand(capsys, command):
    assert main(command + ["--help"]) == 0
    out = capsys.readouterr().out
    assert out.startswith("usage: tessaline")
    assert "Exit codes" in out


@pytest.mark.parametrize("arguments", [[], ["check"], ["replay", "x.csv"], ["book", "a", "b"], ["frobnicate"]])
def test_bad_arguments_exit_2(capsys, arguments):
    assert main(arguments) == 2
    assert "usage:" in capsys.readouterr().err


def test_module_and_console_script_run_the_command(clean_file, faulty_file):
    run = subprocess.run([sys.executable, "-m", "tessaline", "check", faulty_file], capture_output=True, text=True)
    assert run.returncode == 1 and "FINDINGS" in run.stdout
    script = pathlib.Path(sys.executable).parent / "tessaline"
    if not script.exists():
        pytest.skip("the package is not installed with its console script here")
    run = subprocess.run([str(script), "check", clean_file], capture_output=True, text=True)
    assert run.returncode == 0 and "clean" in run.stdout


def test_book_of_a_positional_file(tmp_path, capsys):
    rows = [usd_m_depth_row(False, 99.5, 2.0), usd_m_depth_row(False, 99.0, 1.0),
            usd_m_depth_row(True, 100.5, 3.0), usd_m_depth_row(True, 101.0, 4.0)]
    path = positional_csv(tmp_path, "difference_depth_usd_m_futures_btcusdt_20240808.csv", rows)
    assert main(["book", path, "--levels", "1"]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].endswith("2 bids, 2 asks")
    (level,) = [line for line in out if line.lstrip().startswith("1 ")]
    assert level.split() == ["1", "2", "99.5", "|", "100.5", "3"]
    assert out[-1] == "spread 1, mid 100"


def test_book_of_a_missing_file(tmp_path, capsys):
    assert main(["book", str(tmp_path / "missing.csv")]) == 2
    assert "missing.csv" in capsys.readouterr().err


def test_book_of_a_header_mapped_file(tmp_path, capsys):
    path = session_csv(tmp_path / "s.csv", book_events([(100.5, 3.0)], [(99.5, 2.0)]))
    code = main(["book", path])
    out, err = capsys.readouterr()
    if not hasattr(tessaline, "final_book"):
        assert code == 2 and "final_book" in err
        return
    assert code == 0
    assert "1 bids, 1 asks" in out and "99.5" in out and "100.5" in out


def _session(tmp_path, name="s.csv"):
    events = book_events([(100.5, 3.0), (101.0, 1.0)], [(99.5, 2.0), (99.0, 1.0)])
    return session_csv(tmp_path / name, events + [("trade", True), ("depth", True, 100.75, 1.0), ("trade", False)])


def test_replay_without_the_columnar_replay(tmp_path, capsys):
    if hasattr(tessaline, "replay"):
        pytest.skip("tessaline.replay is in this build")
    assert main(["replay", _session(tmp_path), "-o", str(tmp_path / "out.csv")]) == 2
    assert "tessaline.replay" in capsys.readouterr().err


@has_replay
def test_replay_writes_parquet_equal_to_the_result(tmp_path):
    pyarrow = pytest.importorskip("pyarrow")
    import pyarrow.parquet

    path = _session(tmp_path)
    out = tmp_path / "out.parquet"
    assert main(["replay", path, "-o", str(out), "--variables", "midPrice,gap", "--levels", "2"]) == 0
    written = pyarrow.parquet.read_table(out)
    expected = pyarrow.table(tessaline.replay(path, ["midPrice", "gap"], levels=2))
    assert written.equals(expected)


@has_replay
def test_replay_into_a_directory_one_file_per_input(tmp_path, capsys):
    pytest.importorskip("pyarrow")
    inputs = [_session(tmp_path, "a.csv"), _session(tmp_path, "b.csv")]
    out = tmp_path / "out"
    assert main(["replay", *inputs, "-o", str(out)]) == 0
    assert sorted(p.name for p in out.iterdir()) == ["a.parquet", "b.parquet"]
    assert main(["replay", inputs[0], "-o", str(tmp_path / "one.csv")]) == 0
    assert (tmp_path / "one.csv").read_text().splitlines()[0].startswith("event,")


def _hide_pyarrow(monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)  # import pyarrow now fails


@has_replay
@pytest.mark.parametrize("pyarrow_installed, output, code", [
    (False, "directory", 2),  # <name>.csv in the inputs' own directory
    (False, "input", 2),
    (True, "input", 2),
    (True, "directory", 0),  # <name>.parquet beside the input
])
def test_replay_never_writes_over_an_input(tmp_path, monkeypatch, capsys, pyarrow_installed, output, code):
    if pyarrow_installed:
        pytest.importorskip("pyarrow")
    else:
        _hide_pyarrow(monkeypatch)
    path = _session(tmp_path, "day.csv")
    before = pathlib.Path(path).read_bytes()
    assert main(["replay", path, "-o", str(tmp_path) if output == "directory" else path]) == code
    assert pathlib.Path(path).read_bytes() == before
    if code:
        assert "would be written over the input" in capsys.readouterr().err


@has_replay
def test_replay_csv_has_the_same_cells_with_or_without_pyarrow(tmp_path, monkeypatch):
    pytest.importorskip("pyarrow")
    pandas = pytest.importorskip("pandas")
    path = _session(tmp_path)
    assert main(["replay", path, "-o", str(tmp_path / "with.csv"), "--levels", "3"]) == 0
    with monkeypatch.context() as hidden:
        _hide_pyarrow(hidden)
        assert main(["replay", path, "-o", str(tmp_path / "without.csv"), "--levels", "3"]) == 0
    with_pyarrow = pandas.read_csv(tmp_path / "with.csv")
    pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / "without.csv"), with_pyarrow, check_dtype=False)
    assert with_pyarrow["kind"].tolist() == [2, 0, 2]
    assert with_pyarrow["isAggressorAsk"].tolist() == [True, True, False]


def _compressed(kind):
    if kind == "gz":
        import gzip

        return gzip.compress
    zstandard = pytest.importorskip("zstandard")
    return zstandard.ZstdCompressor().compress


@pytest.mark.parametrize("name, content, code, first_line", [
    ("s.csv.gz", "gz", 0, "s.csv.gz: 2 bids, 3 asks"),
    ("s.csv.zst", "zst", 0, "s.csv.zst: 2 bids, 3 asks"),
    ("plain.csv.gz", "plain", 0, "plain.csv.gz: 2 bids, 3 asks"),  # the bytes decide, not the name
    ("garbage.csv", "garbage", 2, None),
])
def test_book_reads_a_file_by_its_bytes(tmp_path, capsys, name, content, code, first_line):
    if not hasattr(tessaline, "final_book"):
        pytest.skip("tessaline.final_book not in this build")
    text = pathlib.Path(_session(tmp_path)).read_bytes()
    data = {"plain": text, "garbage": b"not,a,recording\n1,2,3\n"}.get(content) or _compressed(content)(text)
    path = tmp_path / name
    path.write_bytes(data)
    assert main(["book", str(path)]) == code
    out, err = capsys.readouterr()
    if first_line is None:
        assert "neither a header-mapped recording" in err
    else:
        assert out.splitlines()[0] == first_line


def test_version(capsys):
    assert main(["--version"]) == 0
    assert capsys.readouterr().out == f"tessaline {tessaline.__version__}\n"


def _book_target(tmp_path, kind):
    """A path that is not a regular file, and what `book` must call it."""
    path = tmp_path / "day.csv"
    if kind == "fifo":
        os.mkfifo(path)
        return path, "a FIFO (named pipe), not a recording"
    if kind == "directory":
        path.mkdir()
        return path, "a directory, not a recording"
    if kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
        return path, "a link to /dev/zero, a character device, not a recording"
    if kind == "dangling link":
        path.symlink_to(tmp_path / "gone.csv")
        return path, "dangling link"
    return path, "no such file"


@pytest.mark.parametrize("kind", ["fifo", "directory", "link to /dev/zero", "dangling link", "missing"])
def test_book_says_what_a_path_that_is_no_file_is(tmp_path, capsys, kind):
    path, said = _book_target(tmp_path, kind)
    assert main(["book", str(path)]) == 2  # a FIFO is never opened: this would hang
    assert capsys.readouterr().err == f"tessaline: {path}: {said}\n"


@has_replay
@pytest.mark.parametrize("output, written", [
    ("out.txt", "out.txt"),  # any suffix names a file, written as CSV
    ("out.csv", "out.csv"),
    ("out", "out/s.csv"),  # no suffix: a directory
    ("out.d/", "out.d/s.csv"),  # a trailing slash: a directory
])
def test_replay_of_one_input_writes_the_file_named(tmp_path, monkeypatch, output, written):
    _hide_pyarrow(monkeypatch)  # a directory then gets CSV too
    path = _session(tmp_path)
    monkeypatch.chdir(tmp_path)
    assert main(["replay", path, "-o", output]) == 0
    assert (tmp_path / written).is_file()
    assert (tmp_path / written).read_text().startswith("event,")


# A reader that has left: the command runs with its standard output a pipe
# whose reading end is closed before it starts, so its first write fails.

def _run_into_a_closed_pipe(arguments, cwd):
    read, write = os.pipe()
    os.close(read)
    try:
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        return subprocess.run([sys.executable, "-m", "tessaline", *arguments], stdout=write,
                              stderr=subprocess.PIPE, text=True, cwd=cwd, env=env, timeout=300)
    finally:
        os.close(write)


@pytest.mark.parametrize("arguments, code, written", [
    (["replay", "a.csv", "b.csv", "c.csv", "-o", "out"], 141, ["a.csv"]),  # b and c left undone
    (["replay", "a.csv", "-o", "out"], 0, ["a.csv"]),  # done; only its report was lost
    (["replay", "missing.csv", "a.csv", "-o", "out"], 2, ["a.csv"]),
    (["check", "a.csv", "missing.csv"], 141, []),
    (["check", "--json", "a.csv"], 141, []),
    (["book", "a.csv"], 141, []),
])
def test_a_closed_output_ends_the_command_with_what_it_did(tmp_path, arguments, code, written):
    for name in ("a.csv", "b.csv", "c.csv"):
        _session(tmp_path, name)
    run = _run_into_a_closed_pipe(arguments, tmp_path)
    assert run.returncode == code, run.stderr
    assert "Traceback" not in run.stderr and "Exception ignored" not in run.stderr, run.stderr
    out = tmp_path / "out"
    assert (sorted(p.stem + ".csv" for p in out.iterdir()) if out.exists() else []) == written
