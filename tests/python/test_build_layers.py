"""The build's layers hold every source file: each file of a layer's folder is
listed in that folder's CMakeLists.txt (a file left out would be neither
compiled nor held to the layer's include root), and no CMake file globs."""

import pathlib
import re

import pytest

from conftest import REPO

LAYER_CALL = re.compile(r"tessaline_layer\((\w+)(.*?)\)", re.S)


def layer_folders() -> list[pathlib.Path]:
    return sorted(folder for folder in (REPO / "src").iterdir() if (folder / "CMakeLists.txt").is_file())


def test_every_folder_of_src_is_a_layer():
    assert sorted(folder.name for folder in (REPO / "src").iterdir() if folder.is_dir()) == [
        folder.name for folder in layer_folders()
    ]


@pytest.mark.parametrize("folder", layer_folders(), ids=lambda folder: folder.name)
def test_layer_lists_every_file_of_its_folder(folder):
    text = (folder / "CMakeLists.txt").read_text(encoding="utf-8")
    call = LAYER_CALL.search(text)
    assert call and call.group(1) == folder.name, "no tessaline_layer() call for the folder's own layer"
    sources = call.group(2).split("SOURCES", 1)[1].split()
    on_disk = sorted(
        str(path.relative_to(folder)) for path in folder.rglob("*") if path.suffix in (".cpp", ".hpp")
    )
    assert sorted(sources) == on_disk


def test_no_cmake_file_globs():
    cmake_files = [
        path
        for path in [*REPO.glob("**/CMakeLists.txt"), *REPO.glob("**/*.cmake")]
        if not path.relative_to(REPO).parts[0].startswith(("build", ".venv"))
    ]
    assert cmake_files
    globbing = [str(path.relative_to(REPO)) for path in cmake_files if "file(GLOB" in path.read_text()]
    assert globbing == []
