import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
RECORDINGS = REPO.parent / "shared" / "data" / "recordings"


@pytest.fixture(scope="session")
def recordings_dir() -> pathlib.Path:
    """The real recordings beside the project; absent in a user's clone."""
    if not RECORDINGS.is_dir():
        pytest.skip("real recordings not present")
    return RECORDINGS
