"""Files named from outside text stay in their folder; files are replaced
whole or not at all."""

import os

import pytest

from orvanta.VYXUtils import _files_path_inside, _files_write_atomic


@pytest.mark.parametrize(
    "name, kept",
    [
        ("S1_28GHz.csv", True),
        ("kit A (2024-01-01).csv", True),
        ("", False),
        ("../S1_28GHz.csv", False),
        ("a..b.csv", False),
        ("sub/S1.csv", False),
        ("sub\\S1.csv", False),
        ("S1\0.csv", False),
        ("S*.csv", False),
        ("S?.csv", False),
        ("S[12].csv", False),
        ("/etc/passwd", False),
    ],
)
def test_names_that_could_leave_the_folder_or_match_others_are_refused(tmp_path, name, kept):
    got = _files_path_inside(str(tmp_path), name)
    assert got == (f"{tmp_path}/{name}" if kept else None)


def test_a_link_that_leads_out_of_the_folder_is_refused(tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    (tmp_path / "elsewhere.csv").write_text("x")
    (folder / "out.csv").symlink_to(tmp_path / "elsewhere.csv")
    (folder / "in.csv").symlink_to(folder / "target.csv")
    assert _files_path_inside(str(folder), "out.csv") is None
    assert _files_path_inside(str(folder), "in.csv") == f"{folder}/in.csv"


def test_an_atomic_write_replaces_the_file_and_leaves_nothing_else(tmp_path):
    path = tmp_path / "table.csv"
    path.write_bytes(b"old")
    _files_write_atomic(str(path), b"new,content\n" * 1000)
    assert path.read_bytes() == b"new,content\n" * 1000
    assert os.listdir(tmp_path) == ["table.csv"]
    assert oct(path.stat().st_mode & 0o777) == oct(0o666 & ~current_umask())


def test_a_write_that_cannot_be_made_raises_and_keeps_the_old_file(tmp_path):
    with pytest.raises(FileNotFoundError, match=r"\[Errno 2\] No such file or directory"):
        _files_write_atomic(str(tmp_path / "missing" / "table.csv"), b"x")
    # The target is a folder: the rename fails after the data was written.
    (tmp_path / "busy").mkdir()
    (tmp_path / "busy" / "keep").write_bytes(b"k")
    with pytest.raises(IsADirectoryError):
        _files_write_atomic(str(tmp_path / "busy"), b"x")
    assert sorted(os.listdir(tmp_path)) == ["busy"]
    assert (tmp_path / "busy" / "keep").read_bytes() == b"k"


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
