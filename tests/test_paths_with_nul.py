"""A path holding a NUL is refused as Python refuses one (open() and every
os call: ValueError "embedded null byte") wherever a path enters the
package, and nothing is made or read under the name before the NUL, which is
all the file system would see of it. setRootDirectory answers any failure of
its arguments as an ERROR result in the same words, and _createDirectory
reports it and answers False, as it does for any directory it cannot make."""

import os

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import VYXCommService
from orvanta.VYXFpga import FpgaTool
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import AAKitTableManager
from orvanta import ptngen
from sim.fpga import TEST_KEY, ScriptedConn
from sim.lumo import make_lumo

CUT = "made\0tail"  # the file system would take "made"


def outcome(call):
    try:
        got = call()
    except Exception as e:
        return "raised", type(e), str(e)
    if hasattr(got, "RetCode"):
        return "answered", got.RetCode, got.RetMsg
    return "returned", got


PYTHON = outcome(lambda: open(CUT))
ROOT_ERROR = ("answered", RetCode.ERROR, "Error setting working directories: " + PYTHON[2])


class Rig:
    """What a row calls into, in the test's folder."""

    def __init__(self, request, folder):
        self.request, self.folder = request, folder
        self.service = OrvantaService()

    @property
    def lumo(self):
        return make_lumo(self.request.getfixturevalue("lumo_sims")())

    def image(self):
        """An image file that the name before the NUL names."""
        with open("made.bin", "wb") as f:
            f.write(b"\xff" * 64)
        return "made.bin\0.bin"

    def csv(self):
        with open("made.csv", "w") as f:
            f.write("1,0\n0,1\n")
        return "made.csv\0tail"


ENTRIES = {
    "service working_root": lambda r: OrvantaService(working_root=CUT),
    "setRootDirectory base_dir": lambda r: r.service.setRootDirectory(CUT),
    "setRootDirectory files_dir_name": lambda r: r.service.setRootDirectory("new", CUT),
    "setRootDirectory log_dir_name": lambda r: r.service.setRootDirectory("new", "files", CUT),
    "_createDirectory": lambda r: r.service._createDirectory(CUT),
    "a restored service's working_root": lambda r: r.service.__setstate__(
        {**r.service.__getstate__(), "_OrvantaService__working_root": CUT}),
    "_Utils._initRoot root": lambda r: _Utils._initRoot(CUT, "files", "logs"),
    "_Utils._initRoot log_dir": lambda r: _Utils._initRoot(str(r.folder), "files", CUT),
    "communication log configuration": lambda r: VYXCommService(log_path=CUT),
    "AAKitTableManager path": lambda r: AAKitTableManager(8, 4, path=CUT + "/"),
    "Lumo exportDevLog": lambda r: r.lumo.exportDevLog(CUT),
    "FPGA processFpgaUpdate": lambda r: FpgaTool(ScriptedConn(), key=TEST_KEY).processFpgaUpdate(r.image(), 28),
    "FPGA _checkUpdateFile": lambda r: FpgaTool(ScriptedConn(), key=TEST_KEY)._checkUpdateFile(r.image()),
    "FPGA _checkFileHeader": lambda r: FpgaTool(ScriptedConn(), key=TEST_KEY)._checkFileHeader(r.image()),
    "FPGA _fpgaProgramFile": lambda r: FpgaTool(ScriptedConn(), key=TEST_KEY)._fpgaProgramFile(r.image(), 28),
    "ptngen convert_csv input": lambda r: ptngen.convert_csv(r.csv(), "out.txt"),
    "ptngen convert_csv output": lambda r: ptngen.convert_csv(r.csv(), CUT),
    "ptngen --convert": lambda r: ptngen.main(["--convert", r.csv(), "out.txt"]),
}
EXPECTED = {name: ROOT_ERROR if name.startswith("setRootDirectory") else PYTHON for name in ENTRIES}
# Creating reports any failure, an invalid path included, and answers False.
EXPECTED["_createDirectory"] = ("returned", False)


def tree(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, dirs, files in os.walk(folder)
                  for n in dirs + files)


@pytest.fixture
def kept_roots():
    """The process-wide folders as they were, given back after the test."""
    kept = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield
    _Utils._initRoot(*kept)


@pytest.mark.parametrize("entry", ENTRIES)
def test_a_path_with_a_nul_is_refused_as_python_refuses_it_and_nothing_is_made(request, workdir, kept_roots, entry):
    assert PYTHON == ("raised", ValueError, "embedded null byte")
    rig = Rig(request, workdir)  # a service and its folders first, as a script has them
    before = set(tree(workdir))
    assert outcome(lambda: ENTRIES[entry](rig)) == EXPECTED[entry]
    # Only the files a row reads (named by the text before the NUL) are new.
    assert set(tree(workdir)) - before <= {"made.bin", "made.csv"}


def test_creating_a_directory_with_a_nul_reports_the_refusal(workdir, kept_roots, capsys, caplog):
    service = OrvantaService()
    capsys.readouterr()
    assert service._createDirectory(CUT) is False
    assert capsys.readouterr().out == ("Wrong permission to create " + os.path.abspath(CUT).replace(os.sep, "/")
                                       + "! please check your permission -> init failed\n")
    record = [r for r in caplog.records if r.getMessage().startswith("Error creating directory")][-1]
    assert record.getMessage() == f"Error creating directory '{CUT}': embedded null byte"
    assert record.exc_info[0] is ValueError
    assert not os.path.exists("made")
