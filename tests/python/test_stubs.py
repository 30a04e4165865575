"""The type stub against the module it describes, and mypy against the examples.

The stub is checked three ways: its names and member kinds against the live
module, its signatures against the ones pybind11 writes into each docstring,
and mypy's stubtest. mypy then checks every example strictly against it and
must reject typical misuse.
"""

from __future__ import annotations

import ast
import os
import pathlib
import re
import shutil
import subprocess
import sys
import types

import pytest

import tessaline

REPO = pathlib.Path(__file__).resolve().parents[2]
STUB = REPO / "stubs" / "tessaline-stubs" / "__init__.pyi"
EXAMPLES = sorted((REPO / "examples").glob("*.py"))
# What pybind11 puts on every class besides the bound members.
PYBIND11_OWN = {"__doc__", "__module__", "_pybind11_conduit_v1_"}


def _stub_tree() -> ast.Module:
    return ast.parse(STUB.read_text(encoding="utf-8"))


def _stub_classes() -> dict[str, ast.ClassDef]:
    return {node.name: node for node in _stub_tree().body if isinstance(node, ast.ClassDef)}


def _stub_members(node: ast.ClassDef) -> dict[str, str]:
    """Member name -> "attribute" (read-write), "property" (read-only) or "method"."""
    kinds = {}
    for item in node.body:
        if isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            kinds[item.target.id] = "attribute"
        elif isinstance(item, ast.FunctionDef):
            decorators = {ast.unparse(d) for d in item.decorator_list}
            kinds[item.name] = "property" if "property" in decorators else "method"
    return kinds


def _has_constructor(cls: type) -> bool:
    # pybind11 gives a class without a bound constructor an __init__ that only raises.
    return (cls.__init__.__doc__ or "").startswith("__init__(")


def _runtime_members(cls: type) -> dict[str, str]:
    kinds = {}
    for name, value in vars(cls).items():
        if name in PYBIND11_OWN or (name == "__init__" and not _has_constructor(cls)):
            continue
        if isinstance(value, property):
            kinds[name] = "attribute" if value.fset is not None else "property"
        else:
            kinds[name] = "method"
    return kinds


# The extension's classes (registered under the name "tessaline"), and the
# package's whole public API: those classes and what the pure-Python modules
# add beside them (submodules such as tessaline.cli are not part of it).
RUNTIME_CLASSES = [name for name, value in vars(tessaline).items()
                   if isinstance(value, type) and value.__module__ == "tessaline"]
PUBLIC_API = [name for name, value in vars(tessaline).items()
              if not name.startswith("_") and not isinstance(value, types.ModuleType)]
# Submodules (tessaline.dask, once imported) have stubs of their own.
RUNTIME_NAMES = PUBLIC_API


def test_stub_declares_exactly_the_packages_public_names_and_version():
    tree = _stub_tree()
    top_level = [node for node in tree.body
                 if not isinstance(node, (ast.Import, ast.ImportFrom))
                 and not (isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant))]
    version = [ast.unparse(node) for node in top_level if not isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert version == ["__version__: str"], \
        "besides its classes and functions the package has only its version: no other constants"
    assert isinstance(tessaline.__version__, str)
    assert [node.name for node in top_level
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.name.startswith("_")] == PUBLIC_API


@pytest.mark.parametrize("name", RUNTIME_CLASSES)
def test_stub_members_match_the_class(name):
    """Same member names, and the same kind: settable attribute, read-only property or method."""
    assert _stub_members(_stub_classes()[name]) == _runtime_members(getattr(tessaline, name))


# ---------------------------------------------------------------- signatures

SIGNATURE = re.compile(r"^(?P<name>\w*)\((?P<params>.*)\) -> (?P<result>.+)$")


def _split_params(text: str) -> list[str]:
    """Splits a parameter list at the commas that are not inside brackets."""
    params, depth, start = [], 0, 0
    for i, char in enumerate(text):
        depth += char in "[(" and 1 or char in "])" and -1 or 0
        if char == "," and depth == 0:
            params.append(text[start:i].strip())
            start = i + 1
    if text.strip():
        params.append(text[start:].strip())
    return params


def _pybind_signature(doc: str) -> tuple[list[tuple[str, str, str | None]], str]:
    """(name, type, default) of each parameter after self, and the result type, from pybind11's docstring."""
    match = SIGNATURE.match(doc.splitlines()[0])
    assert match, doc
    params = []
    for param in _split_params(match["params"])[1:]:
        head, _, default = param.partition(" = ")
        name, _, kind = head.partition(": ")
        params.append((name, kind, default or None))
    return params, match["result"]


def _same_type(pybind: str, stub: str) -> bool:
    pybind = pybind.replace("tessaline.", "")
    # pybind11 names a returned py::list without its element type; the stub gives it.
    return stub == pybind or (pybind == "list" and stub.startswith("list["))


def _callables():
    for class_name, node in _stub_classes().items():
        if class_name not in RUNTIME_CLASSES:  # the pure-Python classes are stubtest's to check
            continue
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                yield pytest.param(class_name, item, id=f"{class_name}.{item.name}")
            elif isinstance(item, ast.AnnAssign):
                yield pytest.param(class_name, item, id=f"{class_name}.{ast.unparse(item.target)}")


@pytest.mark.parametrize("class_name, node", list(_callables()))
def test_stub_signature_matches_the_binding(class_name, node):
    """Parameter names, order, defaults, positional-only arguments and types as pybind11 declares them."""
    runtime = getattr(tessaline, class_name).__dict__[
        node.name if isinstance(node, ast.FunctionDef) else node.target.id]
    if isinstance(node, ast.AnnAssign) or "property" in {ast.unparse(d) for d in node.decorator_list}:
        _, result = _pybind_signature(runtime.fget.__doc__)
        annotation = node.annotation if isinstance(node, ast.AnnAssign) else node.returns
        assert _same_type(result, ast.unparse(annotation))
        return
    if node.name == "__init__" and not _has_constructor(getattr(tessaline, class_name)):
        pytest.fail("the stub gives a constructor to a class that has none")
    expected, result = _pybind_signature(runtime.__doc__)
    args = node.args
    stub_params = args.posonlyargs + args.args
    assert stub_params[0].arg == "self"
    stub_params = stub_params[1:]
    defaults = [None] * (len(stub_params) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
    assert not args.kwonlyargs and args.vararg is None and args.kwarg is None
    assert [p.arg for p in stub_params] == [name for name, _, _ in expected]
    for param, default, (name, kind, runtime_default) in zip(stub_params, defaults, expected):
        assert _same_type(kind, ast.unparse(param.annotation)), name
        assert default == runtime_default, name
        # pybind11 names an argument argN when the binding gives it no name: no keyword form exists.
        assert (param in args.posonlyargs) == bool(re.fullmatch(r"arg\d+", name)), name
    assert _same_type(result, ast.unparse(node.returns))


def test_stubtest_finds_no_difference(tmp_path):
    """mypy's stubtest, less what pybind11 classes always show: their own metaclass,
    and the raising __init__ of a class without a constructor."""
    shutil.copytree(STUB.parent, tmp_path / "stub" / "tessaline")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tessaline", "--concise",
         "--mypy-config-file", os.devnull],
        cwd=tmp_path, capture_output=True, text=True,
        env={**os.environ, "MYPYPATH": str(tmp_path / "stub")}, timeout=300)
    problems = [line for line in result.stdout.splitlines()
                if " is inconsistent, " in line or " is not present " in line
                if "metaclass differs" not in line
                and not re.match(r"tessaline\.(\w+)\.__init__ is inconsistent, stub does not have \*args", line)]
    assert problems == [], result.stdout + result.stderr
    assert "error: not checking stubs" not in result.stdout + result.stderr


# ---------------------------------------------------------------- mypy

@pytest.fixture(scope="module")
def mypy_dir(tmp_path_factory) -> pathlib.Path:
    """A working directory whose cache the mypy runs of this module share."""
    return tmp_path_factory.mktemp("mypy")


def _mypy(workdir: pathlib.Path, *files: pathlib.Path) -> subprocess.CompletedProcess[str]:
    """mypy --strict with the checkout's stub (and tools/ for the examples that use it)."""
    stub_dir = workdir / "stub"
    shutil.copytree(STUB.parent, stub_dir / "tessaline", dirs_exist_ok=True)
    env = {**os.environ, "MYPYPATH": os.pathsep.join([str(stub_dir), str(REPO / "tools")])}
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
    ('text_rows: list[list[str]] = simulator.compute_variables("day.csv", ["gap"])', "assignment"),
    ('entry.price = "61800.5"', "assignment"),
    ('entry.is_ask = None', "assignment"),
    ("book.add_order(arg0=entry)", "call-arg"),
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
