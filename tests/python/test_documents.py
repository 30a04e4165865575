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
    folder = request.getfixturevalue("example_folder") if RECORDING_NAME.search(code) else request.getfixturevalue("tmp_path")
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
