#!/usr/bin/env python3
"""Writes python/tessaline/_core.pyi, the type stub of the extension, from the
built extension itself (pybind11-stubgen), so that it cannot drift from the
bindings. With --check, compares instead and exits 1 on a difference.

Run with the build's package on the path:
    PYTHONPATH=build/dev/python python tools/generate_core_stub.py [--check]
"""

from __future__ import annotations

import argparse
import difflib
import pathlib
import subprocess
import sys
import tempfile

STUB = pathlib.Path(__file__).resolve().parents[1] / "python" / "tessaline" / "_core.pyi"
PREAMBLE = "# Generated from the built extension by tools/generate_core_stub.py: do not edit.\n"


def generated() -> str:
    """The stub pybind11-stubgen writes for the importable tessaline._core."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, "-m", "pybind11_stubgen", "tessaline._core", "--exit-code", "-o", out],
                       check=True, stdout=subprocess.DEVNULL)
        return PREAMBLE + (pathlib.Path(out) / "tessaline" / "_core.pyi").read_text(encoding="utf-8")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the checked-in stub instead of writing")
    args = parser.parse_args(argv)
    text = generated()
    if not args.check:
        STUB.write_text(text, encoding="utf-8")
        return 0
    current = STUB.read_text(encoding="utf-8") if STUB.exists() else ""
    if current == text:
        return 0
    sys.stdout.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True),
                                               str(STUB), "generated"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
