"""A Python thread still inside a long operation when the interpreter exits:
the process exits as Python does (the daemon thread simply stops), never with
an abort from the native code ("terminate called ...", exit 134)."""

from __future__ import annotations

import pathlib
import signal
import subprocess
import sys

import pytest

from generator_module import load_generator


@pytest.fixture(scope="module")
def recording(tmp_path_factory) -> pathlib.Path:
    """Large enough that each operation is still running when the main thread exits."""
    out = tmp_path_factory.mktemp("exit")
    return load_generator().generate(out, market="usd_m_futures", layout="header", size_bytes=80 << 20, seed=7)[0]


OPERATIONS = {
    "replay": "tessaline.replay(path)",
    "replay_progress": "tessaline.replay(path, progress=lambda done, total: None)",
    "final_book": "tessaline.final_book(path)",
    "book_effect": "tessaline.book_effect(path)",
    "check": "tessaline.check(path)",
}

CHILD = """
import os, signal, sys, threading, time, tessaline
path, how = sys.argv[1], sys.argv[2]
started = threading.Event()
def work():
    started.set()
    {call}
thread = threading.Thread(target=work, daemon=True)
thread.start()
started.wait()
time.sleep(0.05)
if how == "ctrl-c":
    threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
    thread.join()
print("leaving", flush=True)
"""


# Ctrl-C usually lands in Thread.join (the process ends by SIGINT); on a
# loaded machine it may land only once the interpreter is shutting down, which
# Python reports ("Exception ignored") and then exits with 0.
EXIT_CODES = {"return": {0}, "ctrl-c": {-signal.SIGINT, 0}}

@pytest.mark.parametrize("how", sorted(EXIT_CODES))
@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_daemon_thread_inside_an_operation_at_exit(recording, operation, how):
    code = CHILD.format(call=OPERATIONS[operation])
    for _ in range(3):  # the exit meets the thread at a different point each time
        child = subprocess.run([sys.executable, "-c", code, str(recording), how], capture_output=True, text=True,
                               timeout=120)
        assert child.returncode in EXIT_CODES[how], child.stderr[-2000:]
        assert "terminate called" not in child.stderr and "FATAL" not in child.stderr
