"""What a failed table load leaves in place: the table in use, its frequency,
path and range cache; and what a table read from the caller's file object
changes."""

import io
import logging

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import GOOD, LAYOUT, cali_log, files, good, messages, write  # noqa: F401 (fixtures)


# The previous table (28 GHz) is loaded first; each case then loads 27.5 GHz.
def table_275(**changes):
    return good(FCENTER="FCENTER,27.5", **changes)


END_FIRST = "END\n"
CASES = [
    ("complete", table_275(), RetCode.OK, None),
    ("only END", "END\n", RetCode.OK, None),
    ("no END", table_275(END=""), RetCode.ERROR_BF_CALI_PARSE, "cali file is broken"),
    ("bad number", table_275(DR="DR,-12,x,-10,-5"), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("short DR", table_275(DR="DR,-12,-6,-10"), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("short OFFSET", table_275(OFFSET_TX="OFFSET_TX,1,2,3"), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("phase not integer", table_275(DATA="DATA,TX,c,1,c,1,c,2,c,c,2.55,c,45.0,c,1,c,10,11,c,1.5,2.5"),
     RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("TEMPADC before OFFSET", "VER,2.0.0\nTEMPADC,c,1,c,37\nEND\n", RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("no SN before ranges", table_275(SN="X,S1"), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("not UTF-8", table_275(REALVER="REALVER,\xff"), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("version 10.0.0", table_275(VER="VER,10.0.0"), RetCode.OK, None),
    ("version 1.9.0", table_275(VER="VER,1.9.0"), RetCode.ERROR_BF_CALI_PARSE, "cali file is broken"),
    ("version first among failures", END_FIRST + table_275(VER="VER,1.5.0", SN="SN,S9"),
     RetCode.ERROR_BF_CALI_INCOMPLTE, "Version of Cali table is too low, please upgrade it."),
    ("wrong SN", END_FIRST + table_275(SN="SN,S9"), RetCode.ERROR_BF_CALI_INCOMPLTE, "Wrong SN!"),
    ("wrong frequency", END_FIRST + good(), RetCode.ERROR_BF_CALI_INCOMPLTE, "Wrong Freq"),
    ("wrong frequency, END last", good(), RetCode.ERROR_BF_CALI_PARSE, "cali file is broken"),
]


@pytest.mark.parametrize("text, code, msg", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_failed_load_keeps_the_table_in_use(files, cali_log, text, code, msg):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    before = store._CaliTable
    assert store.getCOMDR().RetCode is RetCode.OK  # fills the range cache
    cali_log.clear()
    path = files / "S1_27.5GHz.csv"
    path.write_bytes(text.encode("utf-8").replace("\xff".encode("utf-8"), b"\xff"))
    r = store.parse(27.5)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    if code is RetCode.OK:
        assert store._CalibrationTableManager__freq == 27.5
        assert store.path_cali == str(path)
        assert store._CaliTable != before
        assert "All DR: " not in " ".join(messages(cali_log))
    else:
        assert store._CaliTable == before
        assert store._CalibrationTableManager__freq == 28
        assert store.path_cali == str(files / "S1_28GHz.csv")
        assert any(m.startswith("[RetType] ") for m in messages(cali_log, logging.ERROR))
        # the cache of the table in use is still good
        assert store.getCOMDR().RetData == [[[-6.5, 10.0]], [[-5.0, 9.0]]]
    assert store._freq_list == [27.5, 28.0]


def test_missing_file_keeps_table_and_frequency(files, cali_log):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    store.parse(28)
    r = store.parse(27)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table")
    assert "Cali file path: False" in messages(cali_log, logging.INFO)
    assert store._CalibrationTableManager__freq == 28
    assert store.queryCaliTableVer().RetData == "2.0.0"


@pytest.mark.parametrize("key, value, row", [("RX", "[-1.0, 1.0]", "DR,-1,1,-2,2"), ("VER", "'2.0.0'", "VER,2.0.0")])
def test_repeated_leaf_rows_cannot_merge(files, cali_log, key, value, row):
    write(files, "S1_28GHz.csv", GOOD.replace("END", row + "\nEND").replace("DR,", "DR,", 1)
          if key == "RX" else row + "\n" + GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    r = store.parse(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
    errors = [rec for rec in cali_log.records if rec.levelno == logging.ERROR]
    assert errors[0].getMessage() == f"__updateDict exception with key:{key}, value:{value}"
    assert errors[0].exc_info and errors[1].exc_info
    assert "__updateDict exception" in str(errors[1].exc_info[1])


def test_caller_file_object_changes_only_the_table(files):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    f = io.StringIO(good(VER="VER,2.5.0"))
    r = store.parse(99, fileObject=f)
    assert r.RetCode is RetCode.OK and not f.closed
    assert store.queryCaliTableVer().RetData == "2.5.0"
    assert store._CalibrationTableManager__freq == 28
    assert store.path_cali == ""
