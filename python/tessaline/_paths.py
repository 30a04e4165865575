"""The one check of a recording's path that the Python API makes before the
extension opens it, so that its errors are Python's own."""

from __future__ import annotations

import os
import stat


def checked_recording_path(path: str | os.PathLike[str]) -> str:
    """The path as a str; raises FileNotFoundError, IsADirectoryError and the
    like for a path that names no regular file."""
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path must be a str or an os.PathLike of str, not {type(text).__name__}")
    status = os.stat(text)  # FileNotFoundError, PermissionError, ...
    if stat.S_ISDIR(status.st_mode):
        raise IsADirectoryError(21, "Is a directory: pass the path of a CSV file", text)
    if not stat.S_ISREG(status.st_mode):
        raise ValueError(f"{text!r} is not a regular file: pass the path of a CSV file")
    return text
