"""tessaline.check: what a recording holds and what is wrong with it.

The extension reads the file in one pass and returns its findings as the
core's report structs, bound field for field (one schema, in
src/check/recording_report.hpp), with their text form (``str()``) and
``SymbolReport.findings()`` written by the core (src/check/report_text.cpp).
"""

from __future__ import annotations

import os

from tessaline import _core
from tessaline._core import RecordingReport
from tessaline._paths import checked_recording_path, native_path


def check(path: str | os.PathLike[str]) -> RecordingReport:
    """Checks a header-mapped recording (plain, gzip or Zstandard) in one pass
    and returns a RecordingReport.

    Per market and symbol: row counts, update-id continuity of depth messages,
    snapshots, receive-time order and delays, trade-id repeats and jumps, and
    crossed or locked books after replaying the file. A path that names no
    regular file raises as `replay` does (FileNotFoundError,
    IsADirectoryError, PermissionError, ValueError).

    A line longer than ``tessaline._core.MAX_LINE_BYTES`` (64 MiB, far above
    any recorded row) is a bad row, skipped without being held in memory; a
    UTF-8 byte order mark before the header is skipped. A file without data
    rows, or whose line ends are lone carriage returns, is not clean
    (``file_findings``).
    """
    text = checked_recording_path(path)
    return _core._check_recording(native_path(text))
