"""The recording generator (tools/generate_recording.py) and a Ctrl-C child
process, for the tests that need them."""

from __future__ import annotations

import functools
import importlib.util
import pathlib
import signal
import subprocess
import sys
from types import ModuleType

GENERATOR_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "generate_recording.py"


@functools.cache
def load_generator() -> ModuleType:
    """tools/generate_recording.py as a module, loaded once."""
    module_spec = importlib.util.spec_from_file_location("generate_recording", GENERATOR_SCRIPT)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    module_spec.loader.exec_module(module)
    return module


def interrupt_child(code: str, path: pathlib.Path | str) -> tuple[str, str, int]:
    """Runs `code` with `path` as its argument, sends SIGINT once it has
    printed "reading", and returns its stdout, stderr and exit code."""
    child = subprocess.Popen([sys.executable, "-c", code, str(path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "reading\n"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    return out, err, child.returncode
