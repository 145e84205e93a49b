"""Calibration table files for the store's tests: `files` is a working root
whose files directory the stores search, `cali_log` the store's records
("CaliTbl") at every level; GOOD is the fixture table of serial S1 at 28 GHz,
`good` that table with whole rows replaced, `write` puts a table in a folder,
and `ok` is the table database's reply that carries data.

Test modules import the fixtures by name.
"""

import logging
import pathlib

import pytest

from orvanta.VYXUtils import _Utils

DATA = pathlib.Path(__file__).parent.parent / "data" / "calibration"
GOOD = (DATA / "S1_28GHz.csv").read_text()
LAYOUT = lambda: (1, 1, 4)  # noqa: E731


@pytest.fixture
def files(tmp_path):
    """A working root whose files directory the stores search."""
    d = tmp_path / "files"
    d.mkdir()
    _Utils._initRoot(str(tmp_path), str(d), str(tmp_path / "logs"))
    return d


@pytest.fixture
def cali_log(caplog):
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    return caplog


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "CaliTbl" and (level is None or r.levelno == level)]


def good(**changes):
    """The fixture table with whole rows replaced by key ({"VER": "VER,1.0"})."""
    lines = GOOD.splitlines()
    for key, line in changes.items():
        lines = [line if ln.split(",")[0] == key else ln for ln in lines]
    return "\n".join(lines) + "\n"


def write(folder, name, text):
    (folder / name).write_text(text, newline="")
    return folder / name


def ok(data):
    return {"code": 0, "data": data, "message": ""}
