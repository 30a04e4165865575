"""The documents tell the truth: their examples print what they show, and
ARCHITECTURE.md names only files and names that exist.

An example is run when its fenced block (```python, or ```sh for the command
line) is followed directly by an ```output block: the block runs on its own in
a fresh process, from a folder holding the real recordings under their own
names, and what it prints must read as the output block, where "..." stands
for any text (a time, a clock reading)."""

import doctest
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tessaline
from conftest import REPO

DOCUMENTS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
# Where an example finds the recordings it names: its own folder, filled by the
# fixture below with links to the header-mapped and the positional files.
RECORDING_NAME = re.compile(r"\w+_20240808\.csv(\.gz|\.zst)?\b")
FENCE = re.compile(r"^```(\w*)\s*$")
# The colours print_order_book gives the sides, which a document cannot show.
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def fenced_blocks(path: pathlib.Path) -> list[tuple[int, str, str]]:
    """(first line, info string, text) of every fenced block, in order."""
    blocks, lines = [], path.read_text(encoding="utf-8").splitlines()
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        end = index + 1
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        blocks.append((index + 1, opening.group(1), "\n".join(lines[index + 1 : end]) + "\n"))
        index = end + 1
    return blocks


def shown_examples() -> list:
    cases = []
    for path in DOCUMENTS:
        text_lines = path.read_text(encoding="utf-8").splitlines()
        blocks = fenced_blocks(path)
        for (line, info, code), (next_line, next_info, shown) in zip(blocks, blocks[1:]):
            between = text_lines[line + code.count("\n") + 1 : next_line - 1]
            if next_info == "output" and info in ("python", "sh") and not any(s.strip() for s in between):
                cases.append(
                    pytest.param(info, code, shown, id=f"{path.relative_to(REPO)}:{line}")
                )
    return cases


@pytest.fixture(scope="module")
def example_folder(tmp_path_factory, recordings_dir) -> pathlib.Path:
    folder = tmp_path_factory.mktemp("examples")
    for recording in [*recordings_dir.glob("*.csv*"), *recordings_dir.glob("positional/*.csv*")]:
        (folder / recording.name).symlink_to(recording)
    return folder


def run_example(kind: str, code: str, folder: pathlib.Path) -> subprocess.CompletedProcess:
    environment = dict(os.environ)
    # The example imports the very tessaline these tests import.
    package_root = str(pathlib.Path(tessaline.__file__).resolve().parents[1])
    environment["PYTHONPATH"] = os.pathsep.join([package_root, environment.get("PYTHONPATH", "")])
    environment["PY"] = sys.executable
    if kind == "python":
        # Unbuffered, so the module's own console lines and print() keep their order.
        command = [sys.executable, "-u", "-c", code]
    else:
        command = ["bash", "-c", 'tessaline() { "$PY" -m tessaline "$@"; }\n' + code]
    return subprocess.run(command, cwd=folder, env=environment, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize(("kind", "code", "shown"), shown_examples())
def test_example_prints_what_the_document_shows(kind, code, shown, request):
    needs_recordings = RECORDING_NAME.search(code) is not None
    folder = request.getfixturevalue("example_folder" if needs_recordings else "tmp_path")
    done = run_example(kind, code, folder)
    if kind == "python":
        assert done.returncode == 0, done.stderr
    printed = as_shown(COLOUR.sub("", done.stdout))
    assert doctest.OutputChecker().check_output(as_shown(shown), printed, doctest.ELLIPSIS), (
        f"the document shows:\n{shown}\nthe example printed:\n{printed}\n{done.stderr}"
    )


def as_shown(text: str) -> str:
    """Text as a document can show it: no spaces at line ends, no blank lines at the end."""
    return "\n".join(line.rstrip() for line in text.rstrip().splitlines()) + "\n"


def test_documents_hold_examples_with_output():
    # The convention above is what makes an example run: a document that stops
    # following it would drop its examples from this test without a word.
    assert len(shown_examples()) >= 10


# ARCHITECTURE.md: every path and name it writes in backticks exists.
NAME_ROOTS = ["src", "python", "tools", "cmake", "CMakeLists.txt"]
FILE_SUFFIXES = (".cpp", ".hpp", ".py", ".md", ".cmake", ".txt", ".sh")
NAME = re.compile(r"^[A-Za-z_][\w:.]*(\(.*\).*)?$")


def words_of_the_code() -> set[str]:
    words = set()
    for root in NAME_ROOTS:
        path = REPO / root
        files = [path] if path.is_file() else [f for f in path.rglob("*") if f.is_file()]
        for file in files:
            words.update(re.findall(r"\w+", file.read_text(encoding="utf-8", errors="replace")))
    # The layers' libraries are named by tessaline_layer(): tessaline_<layer>.
    for lists in (REPO / "src").glob("*/CMakeLists.txt"):
        words.update(f"tessaline_{layer}" for layer in re.findall(r"tessaline_layer\((\w+)", lists.read_text()))
    return words


def backticked(path: pathlib.Path) -> list[tuple[int, str]]:
    spans = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        spans.extend((number, span) for span in re.findall(r"`([^`]+)`", line))
    return spans


def missing_in_the_tree(span: str, words: set[str]) -> str | None:
    """Why `span` names nothing in the tree, or None when it does (or is no name)."""
    if "<" in span or " " in span.split("(")[0]:
        return None  # a pattern (register_<area>.cpp) or prose
    if "/" in span:
        return None if (REPO / span.rstrip("/")).exists() else "no such path"
    if span.endswith(FILE_SUFFIXES) and "(" not in span:
        roots = ("src", "python", "tools", "tests", "bench", "cmake")
        found = any(next(REPO.glob(f"{root}/**/{span}"), None) for root in roots)
        return None if found or (REPO / span).exists() else "no such file"
    if not NAME.match(span):
        return None
    parts = [part for part in re.split(r"::|\.", span.split("(")[0]) if part]
    absent = [part for part in parts if part not in words]
    return f"{', '.join(absent)} not found in {', '.join(NAME_ROOTS)}" if absent else None


def test_architecture_names_only_what_exists():
    words = words_of_the_code()
    document = REPO / "ARCHITECTURE.md"
    missing = [
        f"ARCHITECTURE.md:{line}: `{span}`: {why}"
        for line, span in backticked(document)
        if (why := missing_in_the_tree(span, words))
    ]
    assert missing == [], "\n".join(missing)
    assert len(backticked(document)) > 100  # the document still names the code it describes


@pytest.mark.parametrize(
    ("span", "missing"),
    [
        ("src/replay/sinks/columnar_replay.cpp", False),
        ("src/replay/no_such_file.cpp", True),
        ("replay_columns", False),
        ("EventLog::drain", False),
        ("EventLog::no_such_member", True),
        ("run_both(on_helper, on_caller)", False),
        ("no_such_function(x)", True),
        ("register_columnar.cpp", False),
        ("register_nothing.cpp", True),
        ("register_<area>.cpp", False),
    ],
)
def test_architecture_check_tells_names_from_missing_ones(span, missing):
    assert (missing_in_the_tree(span, words_of_the_code()) is not None) == missing
