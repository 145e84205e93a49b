"""The converter's delta-frequency table: reading "<serial>.csv" from the
files directory, its results and log lines, and that a file that is missing,
empty or malformed never replaces the value read before."""

import csv
import logging
import os
import random

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import UDDeltaFreqTableManager

SN = "SN1"
NO_FILE = "Delta csv not exist, skip it"
NO_VALUE = "No delta freq info, skip it"
FAILED = "Exception while delta csv parsing"


@pytest.fixture
def files(tmp_path):
    """A working root whose files directory exists; the previous one comes back after."""
    before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    (tmp_path / "files").mkdir()
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "logs"))
    yield tmp_path / "files"
    _Utils._initRoot(*before)


@pytest.fixture
def delta_log(caplog):
    caplog.set_level(logging.DEBUG, logger="UDDeltaTbl")
    return caplog


def records(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "UDDeltaTbl"]


# (content of SN1.csv, or None for no file; code; message; value read or None)
CASES = [
    pytest.param(None, "WARNING", NO_FILE, None, id="no file"),
    pytest.param(b"# delta\nSN1\n250\n", "OK", None, 250, id="comment and serial rows skipped"),
    pytest.param(b"SN1,250\n", "WARNING", NO_VALUE, None, id="serial row skipped whole"),
    pytest.param(b"250,x,y\n", "OK", None, 250, id="further cells ignored"),
    pytest.param(b" 250 \n", "OK", None, 250, id="blanks around"),
    pytest.param(b"-250\n", "OK", None, -250, id="negative"),
    pytest.param(b"+7", "OK", None, 7, id="signed, no line end"),
    pytest.param(b"250\n300\n", "OK", None, 250, id="first value row counts"),
    pytest.param(b"250\n\xff\n", "ERROR", FAILED, None, id="text that does not decode"),
    pytest.param(b"", "WARNING", NO_VALUE, None, id="empty file"),
    pytest.param(b"# a\n\n#b,3\n\n", "WARNING", NO_VALUE, None, id="only comments and empty lines"),
    pytest.param(b" #x\n", "ERROR", FAILED, None, id="blank before # is no comment"),
    pytest.param(b"2.5\n", "ERROR", FAILED, None, id="fraction"),
    pytest.param(b"word\n", "ERROR", FAILED, None, id="word"),
    pytest.param(b"sn1\n5\n", "ERROR", FAILED, None, id="serial compared with letter case"),
    pytest.param(b"#c\r\n\r\nSN1\r12\r", "OK", None, 12, id="CR LF and CR line ends"),
    pytest.param(b'"SN1"\n"#q"\n"250"\n', "OK", None, 250, id="quoted cells"),
    pytest.param(b'"1""2"\n', "ERROR", FAILED, None, id="doubled quote inside"),
    pytest.param(b'"25\n', "OK", None, 25, id="quoted cell open to the end"),
    pytest.param(b'"2\n5"\n', "ERROR", FAILED, None, id="quoted cell over a line end"),
    pytest.param(b"\xef\xbb\xbf250\n", "ERROR", FAILED, None, id="byte-order mark is part of the cell"),
    pytest.param(b"99999999999999999999\n", "ERROR", FAILED, None, id="beyond 64 bits"),
    pytest.param(b"1" * 131073 + b"\n", "ERROR", FAILED, None, id="cell beyond the reader's limit"),
    pytest.param(b"7\n" + b"#" * (1 << 20), "ERROR", FAILED, None, id="file larger than a delta file can be"),
    pytest.param("dir", "ERROR", FAILED, None, id="directory bearing the name"),
]


def put(files, content):
    path = files / f"{SN}.csv"
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)


@pytest.mark.parametrize("content, code, msg, value", CASES)
def test_parse_cases(files, delta_log, content, code, msg, value):
    put(files, content)
    store = UDDeltaFreqTableManager(SN)
    ret = store.parse()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode[code], msg, None)
    got = store.getUDDeltaFreq()
    assert (got.RetCode, got.RetMsg, got.RetData) == (RetCode.OK, None, 0 if value is None else value)

    path_line = ("INFO", f"Delta csv path: {files}/{SN}.csv")
    expected = {
        "OK": [path_line, ("INFO", f"Update delta freq to {value}")],
        "WARNING": [path_line, ("WARNING", NO_VALUE)] if content is not None else [("WARNING", NO_FILE)],
        "ERROR": [path_line, ("ERROR", FAILED)],
    }[code]
    assert records(delta_log) == expected
    failures = [r for r in delta_log.records if r.levelname == "ERROR"]
    assert all(r.exc_info and r.exc_info[0] for r in failures)


@pytest.mark.parametrize("content, code, msg, value", CASES)
def test_a_later_parse_keeps_the_value_unless_it_reads_one(files, content, code, msg, value):
    (files / f"{SN}.csv").write_text("42\n")
    store = UDDeltaFreqTableManager(SN)
    assert store.parse().RetCode is RetCode.OK
    (files / f"{SN}.csv").unlink()
    put(files, content)
    ret = store.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode[code], msg)
    assert store.getUDDeltaFreq().RetData == (42 if value is None else value)


def test_construction_reads_nothing_and_keeps_its_directory(files, tmp_path, delta_log):
    (files / f"{SN}.csv").write_text("250\n")
    store = UDDeltaFreqTableManager(sn=SN)
    assert records(delta_log) == [] and store.getUDDeltaFreq().RetData == 0
    other = tmp_path / "elsewhere"
    other.mkdir()
    (other / f"{SN}.csv").write_text("9\n")
    _Utils._initRoot(str(other), str(other), str(other))
    assert store.parse().RetCode is RetCode.OK
    assert store.getUDDeltaFreq().RetData == 250
    assert UDDeltaFreqTableManager(SN).parse().RetCode is RetCode.OK


def test_no_files_directory(files):
    files.rmdir()
    ret = UDDeltaFreqTableManager(SN).parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.WARNING, NO_FILE)


@pytest.mark.parametrize("sn", ["../SN1", "a/SN1", "SN*", "SN?", "..", "S\x00N"])
def test_serials_that_would_leave_the_folder_or_match_others_name_no_file(files, sn):
    # Files that a path or pattern built from these serials would reach.
    (files.parent / "SN1.csv").write_text("5\n")
    (files / "SN1.csv").write_text("5\n")
    (files / "SNx.csv").write_text("5\n")
    store = UDDeltaFreqTableManager(sn)
    ret = store.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.WARNING, NO_FILE)
    assert store.getUDDeltaFreq().RetData == 0


def test_serial_must_be_text():
    with pytest.raises(TypeError):
        UDDeltaFreqTableManager(5)


@pytest.mark.timeout(20)
def test_a_fifo_in_place_of_the_file_fails_at_once_and_keeps_the_value(files, delta_log):
    # Nothing the reader opens can make it wait for a writer.
    path = files / f"{SN}.csv"
    path.write_text("77\n")
    store = UDDeltaFreqTableManager(SN)
    assert store.parse().RetCode is RetCode.OK
    path.unlink()
    os.mkfifo(path)
    ret = store.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception while delta csv parsing")
    assert store.getUDDeltaFreq().RetData == 77


def reference(path):
    """The table read with the host's own CSV reader and int(), as the file
    reader is meant to read it."""
    try:
        with open(path, encoding="utf-8") as f:
            for row in csv.reader(f):
                if not row or row[0] == SN or row[0].startswith("#"):
                    continue
                return "OK", int(row[0])
        return "WARNING", None
    except (ValueError, csv.Error):
        return "ERROR", None


def test_reads_as_the_hosts_csv_reader_does(files):
    # Random short files over the characters that matter to the reading.
    alphabet = ["1", "2", "5", "0", "-", "+", " ", "\t", "#", ",", '"', "\n", "\r", "\r\n", "S", "N", "SN1",
                ".", "x", "é"]
    rng = random.Random(22)
    path = files / f"{SN}.csv"
    store = UDDeltaFreqTableManager(SN)
    for _ in range(600):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 14)))
        path.write_bytes(text.encode())
        code, value = reference(path)
        if value is not None and not -(2**63) <= value < 2**63:
            continue
        before = store.getUDDeltaFreq().RetData
        ret = store.parse()
        assert (ret.RetCode.name, store.getUDDeltaFreq().RetData) == (code, before if value is None else value), text
