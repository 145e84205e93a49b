"""Files named from outside text stay in their folder; files are replaced
whole or not at all, keeping the mode and owner of the file they replace;
only regular files are read, so a FIFO named like a table never blocks a
store."""

import os
import pathlib
import stat

import pytest

from beam_tables import DATA as BEAM_DATA, make_store, table_path
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _files_path_inside, _files_write_atomic
from orvanta.vyxdev.VYXTableManager import AAKitTableManager, CalibrationTableManager, UDDeltaFreqTableManager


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


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o2750])
def test_a_rewrite_keeps_the_mode_and_owner_of_the_file_it_replaces(tmp_path, mode):
    path = tmp_path / "table.csv"
    path.write_bytes(b"old")
    owner = (4321, 4322) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    os.chown(path, *owner)
    os.chmod(path, mode)
    _files_write_atomic(str(path), b"new")
    st = path.stat()
    assert (path.read_bytes(), oct(stat.S_IMODE(st.st_mode)), (st.st_uid, st.st_gid)) == (b"new", oct(mode), owner)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ---- what each table store makes of such files ----------------------------------------


CALI = pathlib.Path(__file__).parent / "data" / "calibration"
BEAM_NAME = "Beam_Configuration_SN01_28GHz.json"


def kit_load(files):
    return AAKitTableManager(7, 4, support_dev=[7]).parse()


def cali_load(files):
    return CalibrationTableManager("S1", 28, lambda: (1, 1, 4)).parse(28)


def beam_load(files):
    return make_store()._load(28, "")


def delta_load(files):
    return UDDeltaFreqTableManager("SN1").parse()


# store -> (table file in the files folder, load, its result for an unreadable file)
FIFO_CASES = {
    "kit": ("AAKIT_pipe.csv", kit_load, (RetCode.ERROR_BF_NO_AAKIT, "No available AAKit table here")),
    "calibration": ("S1_28GHz.csv", cali_load, (RetCode.ERROR_BF_CALI_PARSE, "parse exception")),
    "beam table": (f"BeamTable/{BEAM_NAME}", beam_load, (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")),
    "delta frequency": ("SN1.csv", delta_load, (RetCode.ERROR, "Exception while delta csv parsing")),
}


@pytest.mark.timeout(20)
@pytest.mark.parametrize("case", FIFO_CASES.values(), ids=FIFO_CASES.keys())
def test_a_fifo_named_like_a_table_fails_the_load_at_once(kit_dir, case):
    name, load, failure = case
    fifo = kit_dir / name
    fifo.parent.mkdir(exist_ok=True)
    os.mkfifo(fifo)
    ret = load(kit_dir)
    assert (ret.RetCode, ret.RetMsg) == failure
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


def beam_rewrite(files):
    path = table_path(files, BEAM_NAME)
    path.parent.mkdir()
    path.write_text((BEAM_DATA / "edited_SN01_27.5GHz.json").read_text().replace("27.5", "28"))
    return path, lambda: make_store()._load(28, "")


def kit_rewrite(files):
    kits = AAKitTableManager(3, 4, support_dev=[3])
    kits.setAAKitInfo("K", spacing=[5, 2.25], steeringH=[-45, 45], steeringV=[-30, 30], offsetTx=[0, 1, -2, 3],
                      offsetRx=[3, 2, 1, 0])
    assert kits.saveAAKitFile("K").RetCode is RetCode.OK
    return files / "AAKIT_K.csv", lambda: kits.saveAAKitFile("K")


def cali_export(files):
    (files / "S1_28GHz.csv").write_text((CALI / "S1_28GHz.csv").read_text(), newline="")
    path = files / "S1_28GHz.json"
    path.write_text("{}")
    return path, lambda: CalibrationTableManager("S1", 28, lambda: (1, 1, 4)).parse(28, exportToJson=True)


@pytest.mark.parametrize("setup", [beam_rewrite, kit_rewrite, cali_export], ids=["beam table load", "kit save",
                                                                                 "calibration export"])
def test_a_private_table_file_stays_private_when_a_store_rewrites_it(kit_dir, setup):
    path, rewrite = setup(kit_dir)
    os.chmod(path, 0o600)
    before = path.stat().st_ino
    assert rewrite().RetCode is RetCode.OK
    after = path.stat()
    assert after.st_ino != before, "the store did not write the file anew"
    assert oct(stat.S_IMODE(after.st_mode)) == oct(0o600)
