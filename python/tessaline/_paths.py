"""The one check of a recording's path that the Python API makes before the
extension opens it, so that its errors are Python's own."""

from __future__ import annotations

import os
import stat


def checked_recording_path(path: str | os.PathLike[str]) -> str:
    """The path as a str: the one rule of every operation that opens a
    recording. Raises FileNotFoundError, IsADirectoryError, PermissionError,
    and ValueError for what is no regular file (a FIFO, a device) or no path
    (an embedded NUL)."""
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path must be a str or an os.PathLike of str, not {type(text).__name__}")
    status = os.stat(text)  # FileNotFoundError, PermissionError, ...
    if stat.S_ISDIR(status.st_mode):
        raise IsADirectoryError(21, "Is a directory: pass the path of a CSV file", text)
    if not stat.S_ISREG(status.st_mode):
        raise ValueError(f"{text!r} is not a regular file: pass the path of a CSV file")
    if not os.access(text, os.R_OK):
        raise PermissionError(13, "Permission denied", text)
    return text


def native_path(text: str) -> str | bytes:
    """The path as the extension takes it: the str itself, or its bytes
    where the name is not valid UTF-8 (a str that os.fsdecode made, with
    surrogates standing for the bytes, which the extension cannot take)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return os.fsencode(text)
    return text
