"""The package and its extension: what `import tessaline` holds and the
interpreter check at import."""

import importlib.machinery
import importlib.metadata
import inspect
import pathlib
import subprocess
import sys
import tomllib

import pytest

import tessaline

CLASSES = [
    "OrderBookEntry",
    "OrderBook",
    "FinalOrderBookSnapshot",
    "OrderBookMetricsEntry",
    "OrderBookMetrics",
    "OrderBookSessionSimulator",
]
# What continues a replay across files: the extension's classes, the package's functions.
DAYS_CLASSES = ["LastTrade", "BookState", "BookEffect"]
DAYS_FUNCTIONS = ["book_effect", "compose"]
# The columnar replay's classes and functions, from the package's own Python.
COLUMNAR_CLASSES = ["BadLine", "BadLines", "BookSide", "EventKind", "ReplayResult"]
BACKTEST_CLASSES = ["Backtest", "BacktestResult", "BacktestStats", "LogQueue", "PowerQueue"]
SWEEP_CLASSES = ["SweepResult"]
SWEEP_FUNCTIONS = ["sweep", "sweep_steps"]
COLUMNAR_FUNCTIONS = ["final_book", "replay"]
# The check report's classes, bound from the core's report structs.
CHECK_CLASSES = ["RecordingReport", "SymbolReport", "BadRow", "RowCounts", "UpdateIds", "UpdateIdFinding",
                 "Snapshots", "TimeChecks", "LineValue", "TradeChecks", "BookHealth", "Stretch"]
# The extension's private classes, named in the package so that the generated stub resolves them.
PRIVATE_CLASSES = ["_BadLine", "_LoadReport", "_ColumnarReplay", "_FinalBook", "_BookEffectRead",
                   "_RecordingSource", "_AccountTerms", "_MatchingTerms", "_QueueModel", "_FundingRate",
                   "_BacktestSettings", "_Backtest", "_QuoteParameters", "_SweepSettings", "_SweepRecording"]


def test_package_holds_the_extensions_six_classes_in_order():
    assert pathlib.Path(tessaline._core.__file__).suffix == ".so"
    assert tessaline.__doc__ is None
    # The extension's classes; the package's own Python classes come from its submodules.
    classes = [name for name, value in vars(tessaline).items()
               if isinstance(value, type) and value.__module__ == "tessaline"]
    assert classes == CLASSES + DAYS_CLASSES + CHECK_CLASSES + PRIVATE_CLASSES
    python_classes = [name for name, value in vars(tessaline).items()
                      if isinstance(value, type) and value.__module__ != "tessaline"]
    functions = [name for name, value in vars(tessaline).items() if inspect.isroutine(value)]
    assert python_classes == COLUMNAR_CLASSES + BACKTEST_CLASSES + SWEEP_CLASSES
    assert functions == DAYS_FUNCTIONS + COLUMNAR_FUNCTIONS + ["check"] + SWEEP_FUNCTIONS
    for name in CLASSES:
        cls = getattr(tessaline, name)
        assert isinstance(cls, type)
        assert cls.__module__ == "tessaline"
        assert cls.__doc__ is None


def test_version_is_the_projects_one():
    """pyproject.toml holds the only copy; the build writes it into the package."""
    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    expected = tomllib.loads(pyproject.read_text())["project"]["version"]
    assert tessaline.__version__ == expected == importlib.metadata.version("tessaline")


@pytest.mark.parametrize("name", CLASSES)
def test_classes_have_no_instance_dict(name):
    cls = getattr(tessaline, name)
    assert "__dict__" not in dir(cls)


def _other_interpreters():
    found = {}
    for python in sorted(pathlib.Path.home().glob(".pyenv/versions/3.*/bin/python3")):
        version = python.parent.parent.name
        if not version.startswith("3.11"):
            found[version] = python
    return found


OTHERS = _other_interpreters()
LOAD = """
import importlib.machinery, importlib.util, os, sys
# Lazy binding lets the module's init run even where symbols of 3.11 are absent.
sys.setdlopenflags(os.RTLD_LAZY)
loader = importlib.machinery.ExtensionFileLoader("tessaline._core", sys.argv[1])
module_spec = importlib.util.spec_from_file_location("tessaline._core", sys.argv[1], loader=loader)
try:
    importlib.util.module_from_spec(module_spec)
except ImportError as error:
    print(error, end="")
    sys.exit(3)
"""


@pytest.mark.skipif(not OTHERS, reason="no other Python version installed")
@pytest.mark.parametrize("version", sorted(OTHERS))
def test_other_interpreters_are_refused(version):
    python = OTHERS[version]
    full_version = subprocess.run([python, "-c", "import sys; print(sys.version, end='')"],
                                  capture_output=True, text=True, check=True).stdout
    result = subprocess.run([python, "-c", LOAD, tessaline._core.__file__], capture_output=True, text=True)
    assert result.returncode == 3, result.stderr
    assert result.stdout == (
        "Python version mismatch: module was compiled for Python 3.11, "
        f"but the interpreter version is incompatible: {full_version}."
    )


def test_running_interpreter_is_311():
    assert sys.version_info[:2] == (3, 11)
    assert isinstance(tessaline._core.__loader__, importlib.machinery.ExtensionFileLoader)
