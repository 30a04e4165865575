"""The package's types against the module they describe, and mypy against the examples.

The package is typed inline (py.typed); the extension's stub, _core.pyi, is
generated from the built extension (tools/generate_core_stub.py) and must
equal what the generator writes for this build. mypy's stubtest then finds no
difference between the types and the live package, mypy checks every example
strictly against them, and must reject typical misuse.
"""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys

import pytest

import tessaline

REPO = pathlib.Path(__file__).resolve().parents[2]
PACKAGE_ROOT = pathlib.Path(tessaline.__file__).resolve().parents[1]  # the tessaline imported, typed
EXAMPLES = sorted((REPO / "examples").glob("*.py"))


def test_core_stub_is_what_the_built_extension_generates():
    pytest.importorskip("pybind11_stubgen")
    result = subprocess.run([sys.executable, str(REPO / "tools" / "generate_core_stub.py"), "--check"],
                            capture_output=True, text=True, timeout=300,
                            env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)})
    assert result.returncode == 0, "regenerate with tools/generate_core_stub.py:\n" + result.stdout + result.stderr


def test_the_package_is_typed_and_has_no_separate_stubs():
    assert (pathlib.Path(tessaline.__file__).parent / "py.typed").is_file()
    assert (pathlib.Path(tessaline.__file__).parent / "_core.pyi").is_file()
    assert not (REPO / "stubs").exists()


def test_stubtest_finds_no_difference(tmp_path):
    """mypy's stubtest, less what pybind11 classes always show: their own metaclass,
    and the raising __init__ of a class without a constructor. (A Literal alias
    is "not a Union" to stubtest: those lines are not counted.)"""
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nignore_missing_imports = True\n")  # pyarrow, tqdm: untyped partners
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tessaline", "--concise",
         "--mypy-config-file", str(config)],
        cwd=tmp_path, capture_output=True, text=True,
        env={**os.environ, "MYPYPATH": str(PACKAGE_ROOT), "PYTHONPATH": str(PACKAGE_ROOT)}, timeout=300)
    problems = [line for line in result.stdout.splitlines()
                if " is inconsistent, " in line or " is not present " in line or " is not a Union" in line
                if not re.fullmatch(r"tessaline\._replay\.(OnBadLines|TimeKey) is not a Union", line)
                if "metaclass differs" not in line
                and not re.match(r"tessaline\.(_core\.)?(\w+)\.__init__ is inconsistent, stub does not have \*args", line)
                and line != "tessaline._core.__all__ is not present at runtime"]  # the generator's own
    assert problems == [], result.stdout + result.stderr
    assert "error: not checking stubs" not in result.stdout + result.stderr


# ---------------------------------------------------------------- mypy

@pytest.fixture(scope="module")
def mypy_dir(tmp_path_factory) -> pathlib.Path:
    """A working directory whose cache the mypy runs of this module share."""
    return tmp_path_factory.mktemp("mypy")


def _mypy(workdir: pathlib.Path, *files: pathlib.Path) -> subprocess.CompletedProcess[str]:
    """mypy --strict with the package's own types (and tools/ for the examples that use it)."""
    # An installed package is found through the interpreter's site-packages
    # (which mypy refuses on MYPYPATH); a build's folder is put on the path.
    paths = [str(REPO / "tools")] if PACKAGE_ROOT.name == "site-packages" else [str(PACKAGE_ROOT), str(REPO / "tools")]
    env = {**os.environ, "MYPYPATH": os.pathsep.join(paths)}
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--config-file", os.devnull, "--cache-dir", str(workdir / "cache"), *map(str, files)],
        cwd=workdir, capture_output=True, text=True, env=env, timeout=600)


@pytest.fixture(scope="module")
def mypy_on_examples(mypy_dir) -> str:
    result = _mypy(mypy_dir, *EXAMPLES)
    assert "error: cannot" not in result.stderr.lower(), result.stderr
    return result.stdout


@pytest.mark.parametrize("example", EXAMPLES, ids=[path.name for path in EXAMPLES])
def test_example_passes_mypy_strict(example, mypy_on_examples):
    errors = [line for line in mypy_on_examples.splitlines()
              if pathlib.Path(line.split(":", 1)[0]).name == example.name]
    assert errors == []


MISUSE = [
    # (line of a script, the mypy error code it must draw)
    ('simulator.compute_variables("day.csv", "midPrice")', "arg-type"),
    ('simulator.compute_variables("day.csv", [1, 2])', "list-item"),
    ("simulator.compute_final_depth_snapshot(20240808)", "arg-type"),
    ('entry.price = "61800.5"', "assignment"),
    ('entry.is_ask = None', "assignment"),
    ("book.add_order(None)", "arg-type"),
    ("snapshot.bids = []", "misc"),
    ("metrics.entries[0].best_ask = 1.0", "misc"),
    ("names = entry.field_names()", "operator"),
    ("tessaline.OrderBookMetrics()", "call-arg"),
    ("tessaline.OrderBookEntry(price=1.0)", "call-arg"),
    ('tessaline.compute_variables("day.csv", ["gap"])', "attr-defined"),
    ("book.asks[0].qty", "attr-defined"),
]
PRELUDE = """\
import pathlib
import tessaline
simulator = tessaline.OrderBookSessionSimulator()
entry = tessaline.OrderBookEntry()
book = tessaline.OrderBook()
snapshot = simulator.compute_final_depth_snapshot("depth_snapshot_spot_btcusdt_x.csv")
metrics = tessaline.OrderBookMetrics(["bestAsk"])
"""
GOOD = """\
book.add_order(entry)
rows: list[list[float | int]] = simulator.compute_variables(csv_path="day.csv", variables=["gap"])
simulator.compute_backtest("day.csv", [], print)
levels: list[tessaline.OrderBookEntry] = snapshot.bids + book.asks
values: list[int | str | float] = entry.to_list()
best: float = metrics.entries[0].best_ask if metrics.entries else 0.0
flag: bool = entry.is_ask
metrics.to_csv("out.csv")
simulator.compute_backtest(pathlib.Path("day.csv"), [])
metrics.to_csv(b"out.csv")
"""


def test_mypy_accepts_correct_use_and_rejects_misuse(mypy_dir):
    """Every misuse line draws its own error code; the correct lines draw none."""
    first_misuse = PRELUDE.count("\n") + GOOD.count("\n") + 1
    script = mypy_dir / "use_tessaline.py"
    script.write_text(PRELUDE + GOOD + "".join(line + "\n" for line, _ in MISUSE))
    result = _mypy(mypy_dir, script)
    found: dict[int, list[str]] = {}
    for line in result.stdout.splitlines():
        match = re.match(r".*use_tessaline\.py:(\d+): error: .*\[([\w-]+)\]$", line)
        if match:
            found.setdefault(int(match[1]), []).append(match[2])
    assert {n: codes for n, codes in found.items() if n < first_misuse} == {}, result.stdout
    for offset, (line, code) in enumerate(MISUSE):
        assert code in found.get(first_misuse + offset, []), f"{line!r} should draw [{code}]\n{result.stdout}"
