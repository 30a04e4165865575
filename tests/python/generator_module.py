"""The recording generator (tools/generate_recording.py) and Ctrl-C child
processes, for the tests that need them."""

from __future__ import annotations

import functools
import importlib.util
import os
import pathlib
import signal
import subprocess
import sys
import time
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


def seconds_to_stop(code: str, *args: str) -> float:
    """Runs `code` with `args`, sends SIGINT 0.3 s after it has printed
    "reading", and returns how long it took to print "interrupted <its
    time.monotonic()>" after that (the call must raise KeyboardInterrupt)."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", code, *args], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "reading\n"
        time.sleep(0.3)  # well inside the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    words = out.split()
    assert words[:1] == ["interrupted"], (out, err[-2000:])
    return float(words[1]) - sent
