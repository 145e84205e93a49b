"""The calibration store: where its tables are found, how a table file is
read and checked, what a failed load leaves in place, the JSON export and
the raw JSON load, the built-in dual-polarisation table and the range cache."""

import csv
import gc
import io
import json
import logging
import math
import os
import pathlib
import shutil
import threading

import pytest

from orvanta.VYXPublic import CellRFMode, RetCode, RFMode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager, vorn_cali
from ticking import ticking

DATA = pathlib.Path(__file__).parent / "data" / "calibration"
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


# ---- where tables are found ----------------------------------------------------------


@pytest.mark.parametrize(
    "names, found, freqs",
    [
        (["S1_28GHz.csv", "S1_27.5GHz.csv"], "S1_28GHz.csv", [27.5, 28.0]),
        ([], False, []),
        (["S1_27.5GHz.csv", "S1_29GHz.csv"], False, [27.5, 29.0]),
        # 28 and 28.0 both name 28 GHz; the last by name is taken
        (["S1_28.0GHz.csv", "S1_28GHz.csv"], "S1_28GHz.csv", [28.0, 28.0]),
        # another device whose serial number begins with this one
        (["S12_28GHz.csv", "S1X_28GHz.csv"], False, []),
        # names without a number where the frequency goes, and other extensions
        (["S1_abcGHz.csv", "S1_x_28GHz.csv", "S1_GHz.csv", "S1_28GHz.json", "S1_28GHz.csv.bak"], False, []),
    ],
)
def test_table_files_are_matched_by_name(files, names, found, freqs):
    for n in names:
        write(files, n, "END\n")
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store._freq_list == freqs
    assert store.getFrequencyList().RetCode is RetCode.OK
    assert store.getFrequencyList().RetData == freqs
    assert store.checkCaliTableLocation().RetData is bool(freqs)
    got = store._searchCaliFile()
    assert got == (str(files / found) if found else False)
    assert store.defaultDir == str(files)


@pytest.mark.parametrize("sn", ["../S1", "S*", "S?", "S[1]", "a/b", "S1/..", ""])
def test_serials_that_could_leave_or_match_are_refused(files, cali_log, sn):
    # Files a pattern made from these serials would reach.
    write(files, "S1_28GHz.csv", GOOD)
    write(files, "S*_28GHz.csv", GOOD)
    store = CalibrationTableManager(sn, 28, LAYOUT)
    assert store._freq_list == []
    assert store.checkCaliTableLocation().RetData is False
    r = store.parse(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table")
    assert any("cannot name a calibration file" in m for m in messages(cali_log, logging.ERROR))


def test_frequency_list_refreshes_only_when_forced(files):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    write(files, "S1_29GHz.csv", GOOD)
    assert store.getFrequencyList().RetData == [28.0]
    assert store.getFrequencyList(force_refresh=True).RetData == [28.0, 29.0]


def test_store_keeps_the_files_directory_it_was_built_with(files, tmp_path):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    other = tmp_path / "other"
    other.mkdir()
    _Utils._initRoot(str(tmp_path), str(other), str(tmp_path / "logs"))
    assert store.parse(28).RetCode is RetCode.OK
    assert store.defaultDir == str(files)


def test_layout_must_be_three_values(files):
    with pytest.raises(ValueError, match="not enough values to unpack"):
        CalibrationTableManager("S1", 28, lambda: (1, 1))
    with pytest.raises(ValueError, match="too many values to unpack"):
        CalibrationTableManager("S1", 28, lambda: (1, 1, 4, 1))
    store = CalibrationTableManager("S1", 28, lambda: [2, 3, 4], fetchCsvFromFile=False)
    assert (store._num_board, store._num_ic_per_board, store._num_channel_per_ic) == (2, 3, 4)


def test_version_before_any_table(files):
    r = CalibrationTableManager("S1", 28, LAYOUT).queryCaliTableVer()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table")


# ---- reading a table -------------------------------------------------------------------


def test_parse_reads_every_row_kind(files, cali_log):
    path = write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    r = store.parse(28)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    board = {
        "TX": {"OFFSET_CHIP_1": {"CHANNEL_1": 1, "CHANNEL_2": 2, "CHANNEL_3": 3, "CHANNEL_4": 4},
               "COMDR": [-6.5, 10.0], "ELEDR": [3.5], "TEMPADC": "37", "TC": ["8", "3"],
               "COMSTEPDR": {"COM_1": ["-6.5", "1.5"]},
               "DATA_CHIP_1": {"COM_1": {"2_25_45": [10, 11, 1.5, 2.5]}}},
        "RX": {"OFFSET_CHIP_1": {"CHANNEL_1": 5, "CHANNEL_2": 6, "CHANNEL_3": 7, "CHANNEL_4": 8},
               "COMDR": [-5.0, 9.0], "ELEDR": [4.0], "TEMPADC": "37", "TC": ["2", "11"],
               "COMSTEPDR": {"COM_1": ["-5.0", "2.0"]},
               "DATA_CHIP_1": {"COM_1": {"3_-35_90": [12, 13, -0.5, 0.25]}}},
    }
    table = store._CaliTable
    assert table == {"VER": "2.0.0", "REALVER": "2.3.1", "SN": "S1", "FCENTER": "28.0",
                     "DR": {"RX": [-12.0, -6.0], "TX": [-10.0, -5.0]}, "BOARD_1": board}
    assert list(table) == ["VER", "REALVER", "SN", "FCENTER", "DR", "BOARD_1"]
    assert list(table["DR"]) == ["RX", "TX"]
    assert store.queryCaliTableVer().RetData == "2.0.0"
    assert store.getDR().RetData == {"RX": [-12.0, -6.0], "TX": [-10.0, -5.0]}
    assert store.getDR(RFMode.RX).RetData == store.getDR(1).RetData == [-12.0, -6.0]
    assert store.path_cali == str(path)
    debug = messages(cali_log, logging.DEBUG)
    assert ["VER: 2.0.0", "REALVER: 2.3.1", "SN: S1", "FCENTER: 28.0"] == debug[:4]
    assert "RXmode DR: {-12.000000~-6.000000}" in debug and "TXmode DR: {-10.000000~-5.000000}" in debug
    info = messages(cali_log, logging.INFO)
    assert f"Cali file path: {path}" in info and f"{path} parsing done" in info


def test_row_details(files):
    rows = [
        "VER,2.0.0", "SN,S1", "FCENTER,28",
        "OFFSET_TX,1,2,3,4,99",  # a fifth cell on a 4-channel layout is ignored
        "COMDR,TX,c,1,c,,-6.5,,10.0,",  # empty cells are skipped
        "SN,other",  # header rows after the first range row are ignored
        " VER,9.9.9",  # a blank around the key keeps the row from matching
        "ELEDR,TX,c,01,c,3.5",  # the board cell is used as written
        '"DR","-1","1",-2\x00,"2"',  # quoted cells; NUL characters vanish
        "DATA,TX,c,1,c,1,c,2,c,c,2.55,c,45,c,1,c,10,11,c,1.5,2.5",
        "DATA,TX,c,1,c,1,c,2,c,c,2.55,c,45,c,1,c,20,21,c,3.5,4.5",  # repeated entry: replaced
        "END",
        "ELEDR,RX,c,1,c,7",  # read after END
        "UNKNOWN,1,2", "", ",,",
    ]
    write(files, "S1_28GHz.csv", "\r\n".join(rows[:5]) + "\r" + "\n".join(rows[5:]))
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    t = store._CaliTable
    assert (t["VER"], t["SN"], t["FCENTER"]) == ("2.0.0", "S1", "28")
    assert t["DR"] == {"RX": [-1.0, 1.0], "TX": [-2.0, 2.0]}
    assert t["BOARD_1"]["TX"]["OFFSET_CHIP_1"] == {"CHANNEL_1": 1, "CHANNEL_2": 2, "CHANNEL_3": 3, "CHANNEL_4": 4}
    assert t["BOARD_1"]["TX"]["COMDR"] == [-6.5, 10.0]
    assert t["BOARD_01"]["TX"]["ELEDR"] == [3.5]
    assert t["BOARD_1"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"2_25_45": [20, 21, 3.5, 4.5]}}
    assert t["BOARD_1"]["RX"] == {"ELEDR": [7.0]}


def test_quoted_cells_follow_the_spreadsheet_dialect(files):
    rows = ["VER,2.0.0", 'SN,"S1"', 'FCENTER,"2""8"', 'REALVER,"a,b\nc"x', "END"]
    write(files, "S1_28GHz.csv", "\n".join(rows))
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    t = store._CaliTable
    assert (t["SN"], t["FCENTER"], t["REALVER"]) == ("S1", '2"8', "a,b\ncx")


LIMIT = 131072  # the longest cell read, in bytes


@pytest.mark.parametrize(
    "cells, end, stored",
    [
        ("a\tb,x\x0by", "\n", ["a\tb", "x\x0by"]),  # control characters are cell text
        ('in"side,"q,1"', "\r\n", ['in"side', "q,1"]),  # a quote inside a cell; a quoted comma
        ("long-cell-\x00nul,z", "\r", ["long-cell-nul", "z"]),  # a NUL past the first bytes vanishes
        ("a,b", "", ["a", "b"]),  # the last row without a line end
        ("x" * LIMIT + ",y", "\n", ["x" * LIMIT, "y"]),
        ("y," + "x" * (LIMIT + 1), "\n", None),  # one byte beyond the limit
    ],
    ids=["control", "quotes", "nul", "no line end", "cell at the limit", "cell beyond the limit"],
)
def test_cells_of_plain_and_odd_rows(files, cells, end, stored):
    head = "VER,2.0.0\nSN,S1\nFCENTER,28\nCOMDR,TX,c,1,c,1\nEND\n"
    write(files, "S1_28GHz.csv", head + "COMSTEPDR,TX,c,1,c,c,1,c," + cells.replace(",", ",c,", 1) + end)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    r = store.parse(28)
    if stored is None:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
    else:
        assert r.RetCode is RetCode.OK
        assert store._CaliTable["BOARD_1"]["TX"]["COMSTEPDR"] == {"COM_1": stored}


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


# ---- JSON export and raw JSON load -------------------------------------------------------------


def test_export_writes_the_table_read_beside_the_file(tmp_path):
    files = tmp_path / "csvdata"
    files.mkdir()
    _Utils._initRoot(str(tmp_path), str(files), str(tmp_path / "logs"))
    write(files, "S1_28GHz.csv", GOOD.replace("REALVER,2.3.1", "REALVER,µ→"))
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28, exportToJson=True).RetCode is RetCode.OK
    out = files / "S1_28GHz.json"
    assert not (tmp_path / "jsondata").exists()
    written = out.read_bytes().decode("utf-8")
    expected = json.loads(written)
    assert written == json.dumps(expected, indent=4, ensure_ascii=False)
    assert expected["REALVER"] == "µ→"
    assert expected == store._CaliTable


@pytest.mark.parametrize("text, msg", [
    (good(END="").replace("DATA,RX", "DATAX"), "cali file is broken"),
    (good(SN="SN,S2"), "cali file is broken"),
    (good(FCENTER="FCENTER,abc"), "parse exception"),
], ids=["no end", "refused header", "exception"])
def test_a_failed_parse_leaves_the_json_table_alone(files, text, msg):
    # The JSON table beside the file is the one parseRawJson loads: a partial
    # read must not replace it.
    shutil.copy(DATA / "S1_28GHz.json", files)
    kept = (files / "S1_28GHz.json").read_bytes()
    write(files, "S1_28GHz.csv", text)
    r = CalibrationTableManager("S1", 28, LAYOUT).parse(28, exportToJson=True)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, msg)
    assert (files / "S1_28GHz.json").read_bytes() == kept
    os.remove(files / "S1_28GHz.json")
    CalibrationTableManager("S1", 28, LAYOUT).parse(28, exportToJson=True)
    assert sorted(os.listdir(files)) == ["S1_28GHz.csv"]


def test_raw_json_load(files, capfd):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    r = store.parseRawJson()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")
    assert store._freq_list == []
    shutil.copy(DATA / "S1_28GHz.json", files)
    write(files, "S1_27.5GHz.json", "{}")
    capfd.readouterr()
    assert store.parseRawJson().RetCode is RetCode.OK
    assert store._freq_list == [27.5, 28.0]
    assert store._CaliTable == json.loads((DATA / "S1_28GHz.json").read_text())
    assert "'VER': '2.1.0'" in capfd.readouterr().out
    write(files, "S1_28GHz.json", "{broken")
    with pytest.raises(ValueError):
        store.parseRawJson()
    assert store.queryCaliTableVer().RetData == "2.1.0"


# ---- the built-in table ---------------------------------------------------------------------------

FREQS = [26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]


@pytest.mark.parametrize("web", [False, True])
def test_built_in_table(files, cali_log, web):
    write(files, "X_28GHz.csv", GOOD)
    store = CalibrationTableManager("X", 30, LAYOUT, support_polar=True, is_web_mode=web)
    other = CalibrationTableManager("Y", 26.5, LAYOUT, support_polar=True)
    assert store.getFrequencyList().RetData == FREQS
    assert store.getFrequencyList(force_refresh=True).RetData == FREQS
    assert store.queryCaliTableVer().RetData == "3.0.0"
    assert store._CaliTable == other._CaliTable == vorn_cali
    assert (vorn_cali["SN"], vorn_cali["FCENTER"]) == ("K6803W114-28", 28)
    assert store.getDR().RetData == {"TX": {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]},
                                     "RX": {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}}
    for mode in (CellRFMode.RX, 1, RFMode.RX):
        assert store.getDR(mode).RetData == {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}
    r = store.getDR(CellRFMode.STANDBY)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, "DR not support for STANDBY mode", None)
    assert "DR not support for STANDBY mode" in messages(cali_log, logging.WARNING)
    assert store.getCOMDR().RetData == [[{"HORIZON": [-9.5, -2.0], "VERTICAL": [-8.0, -0.5]}],
                                        [{"HORIZON": [-5.0, 2.5], "VERTICAL": [-6.0, 1.5]}]]
    assert store.getELEDR().RetData == [[{"HORIZON": 7.0, "VERTICAL": 7.5}], [{"HORIZON": 4.0, "VERTICAL": 5.5}]]
    built = [m for m in messages(cali_log, logging.INFO) if m.startswith("All DR: ")]
    assert len(built) == 1 and "COMSTEPDR" not in built[0]
    assert vorn_cali["BOARD_1"]["TC"] == {"TEMPADC": 37, "HORIZON": [8, 3, 2, 11], "VERTICAL": [8, 3, 2, 11]}


# ---- range cache -------------------------------------------------------------------------------------


def board_rows(n, comdr, eledr):
    rows = ["VER,2.0.0", "SN,S1", "FCENTER,28"]
    for b in range(1, n + 1):
        for m in ("TX", "RX"):
            rows += [f"COMDR,{m},c,{b},c,{comdr(b)}", f"ELEDR,{m},c,{b},c,{eledr(b)}",
                     f"COMSTEPDR,{m},c,{b},c,c,{b},c,-{b},c,{b}"]
    return "\n".join(rows + ["END"]) + "\n"


@pytest.mark.parametrize("layout", [(4, 1, 4), (1, 4, 4)])
def test_range_lists_per_mode_and_board(files, cali_log, layout):
    comdr = {1: "-6.5,10.0", 2: "", 3: "1,2,3", 4: "0,1"}
    eledr = {1: "3.5", 2: "4", 3: "", 4: "5,6,7"}
    write(files, "S1_28GHz.csv", board_rows(4, comdr.get, eledr.get))
    store = CalibrationTableManager("S1", 28, lambda: layout)
    assert store.parse(28).RetCode is RetCode.OK
    per_board = [[-6.5, 10.0], [], [1.0, 2.0, 3.0], [0.0, 1.0]]
    assert store.getCOMDR().RetData == [per_board, per_board]
    per_board = [3.5, 4.0, [], [5.0, 6.0, 7.0]]
    assert store.getELEDR().RetData == [per_board, per_board]
    assert store._getBoardCOMDR(RFMode.RX, 3) == [0.0, 1.0]
    assert store._getBoardELEDR(0, 1) == 4.0
    assert sum(m.startswith("All DR: ") for m in messages(cali_log, logging.INFO)) == 1
    assert "Fetch ELEDR from cache" in messages(cali_log, logging.DEBUG)
    # a new table is read afresh
    write(files, "S1_28GHz.csv", board_rows(4, lambda b: "1,2", lambda b: "9"))
    assert store.parse(28).RetCode is RetCode.OK
    assert store.getELEDR().RetData == [[9.0] * 4, [9.0] * 4]
    assert sum(m.startswith("All DR: ") for m in messages(cali_log, logging.INFO)) == 2


def test_incomplete_table_keeps_no_cache(files, cali_log):
    write(files, "S1_28GHz.csv", board_rows(1, lambda b: "1,2", lambda b: "3"))
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4))
    assert store.parse(28).RetCode is RetCode.OK
    for _ in range(2):
        with pytest.raises(KeyError, match="BOARD_2"):
            store.getCOMDR()
    assert not any(m.startswith("Fetch") for m in messages(cali_log, logging.DEBUG))


# ---- the interpreter runs on while a table loads -----------------------------------------


@pytest.mark.timeout(20)
def test_loading_lets_other_threads_run(files, table_db):
    # Another thread holds the store while the table database, a Python
    # thread of this process, keeps it waiting until a third thread lets it
    # answer: a load that held the interpreter while it waited for the store
    # would wait for ever.
    holding, answer = threading.Event(), threading.Event()

    def slow(body):
        holding.set()
        answer.wait(10)
        return ok({"VER": "3.1.0"})

    table_db.answer("calibration", "getData", slow)
    store = CalibrationTableManager("S1", 28, LAYOUT, is_web_mode=True)
    holder = threading.Thread(target=store.queryCaliTableVer)
    holder.start()
    assert holding.wait(10)
    with ticking(answer) as ticks:
        assert store.parse(27.5).RetCode is RetCode.OK
    holder.join()
    assert len(ticks) == 5 and answer.is_set()



# ---- nothing calls out while the store is held --------------------------------------------


def finishes(call):
    """What `call` returns, run in a thread of its own so that a deadlock
    fails the test instead of hanging it (the thread is left behind)."""
    out = {}

    def run():
        try:
            out["value"] = call()
        except BaseException as e:  # noqa: BLE001 (handed back to the test)
            out["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(20)
    assert not t.is_alive(), "the call never returned: the store deadlocked"
    if "error" in out:
        raise out["error"]
    return out["value"]


class ReadsTheStore(logging.Handler):
    """A handler that reads the store whose records it handles."""

    def __init__(self, store):
        super().__init__(logging.DEBUG)
        self.store = store
        self.seen = []

    def emit(self, record):
        self.seen.append((record.getMessage(), self.store.queryCaliTableVer().RetCode))


@pytest.mark.parametrize("call, logged", [
    (lambda s: s.parse(30), "Can not find file for Cali table"),
    (lambda s: s.parse(28), "parsing done"),
    (lambda s: s.parse(28, fileObject=io.StringIO(good(SN="SN,S2"))), "Wrong SN!"),
    (lambda s: (s.parse(28), s.getCOMDR())[1], "All DR: "),
], ids=["no file", "loaded", "refused", "ranges"])
def test_a_log_handler_may_read_the_store(files, cali_log, call, logged):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    handler = ReadsTheStore(store)
    logger = logging.getLogger("CaliTbl")
    logger.addHandler(handler)
    try:
        finishes(lambda: call(store))
    finally:
        logger.removeHandler(handler)
    assert any(logged in message for message, _ in handler.seen)


def test_a_value_whose_text_reads_the_store(files, cali_log):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    read = []

    class Phase:
        def __str__(self):
            read.append(store.queryCaliTableVer().RetData)
            return "7"

        __repr__ = __str__

    got = finishes(lambda: store._getComData("TX", 1, 1, [1], [[1.0] * 4], [[Phase(), 0, 0, 0]], [["COM_1"]]))
    assert got == [{"COM_1": [None]}]
    assert read and set(read) == {"2.0.0"}
    debug = messages(cali_log, logging.DEBUG)
    assert any("gain/phase: [1.0, 1.0, 1.0, 1.0]/[7, 0, 0, 0]" in m for m in debug)
    assert "[COM_1] Can not find the ComData from key: 1_10_7" in messages(cali_log, logging.ERROR)


# ---- web mode: the table database -----------------------------------------------------------


def ok(data):
    return {"code": 0, "data": data, "message": ""}


def test_web_mode_reads_through_the_database(files, table_db):
    write(files, "S1_28GHz.csv", GOOD)
    table_db.answer("calibration", "getFreqList", ok([27.5, 28]))
    table_db.answer("calibration", "getData", ok({"VER": "3.1.0"}))
    store = CalibrationTableManager("S1", 28, LAYOUT, is_web_mode=True)
    assert table_db.requests == []
    assert store.checkCaliTableLocation().RetData is True
    assert store.getFrequencyList().RetData == [27.5, 28]
    assert store.getFrequencyList().RetData == [27.5, 28]
    assert store.parse(27.5).RetCode is RetCode.OK
    assert store.queryCaliTableVer().RetData == "3.1.0"
    sent = [(r.command, r.body) for r in table_db.requests]
    assert sent == [
        ("getFreqList", {"sn": "S1", "frequency": 28}),
        ("getFreqList", {"sn": "S1", "frequency": 28}),
        ("getData", {"sn": "S1", "frequency": 27.5, "category": "GENERAL", "query": ["VER"]}),
    ]


def test_web_mode_range_lists(files, table_db, cali_log):
    def ranges(body):
        board = int(body["category"].split("_")[1])
        mode = body["query"][0].split(".")[0]
        return ok({f"{mode}.COMDR": [-board, board], f"{mode}.ELEDR": [board + 0.5], "COMSTEPDR": {"COM_1": []}})

    table_db.answer("calibration", "getData", ranges)
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    assert store.getCOMDR().RetData == [[[-1, 1], [-2, 2]], [[-1, 1], [-2, 2]]]
    assert store.getELEDR().RetData == [[1.5, 2.5], [1.5, 2.5]]
    bodies = [r.body for r in table_db.requests]
    assert [(b["category"], b["query"]) for b in bodies] == [
        (f"BOARD_{n}", [f"{m}.COMDR", f"{m}.ELEDR", f"{m}.COMSTEPDR"]) for m in ("TX", "RX") for n in (1, 2)]
    assert "Fetch ELEDR from cache" in messages(cali_log, logging.DEBUG)


@pytest.mark.parametrize("mode, path", [(None, "DR"), (RFMode.RX, "DR.RX")])
@pytest.mark.parametrize(
    "reply, code, msg",
    [
        ("not-json", RetCode.ERROR_DB_SERVER, "DB server connection error"),
        ({"code": 3, "message": "no DR for S1"}, RetCode.ERROR_DB_FEEDBACK, "no DR for S1"),
    ],
    ids=["not JSON", "refused"],
)
def test_web_mode_gain_range_failure_is_answered_not_raised(files, table_db, cali_log, mode, path, reply, code, msg):
    table_db.answer("calibration", "getData", reply)
    store = CalibrationTableManager("S1", 28, LAYOUT, is_web_mode=True)
    r = store.getDR() if mode is None else store.getDR(mode)
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, None)
    assert messages(cali_log, logging.ERROR) == [f"Exception: [RetType] {code.name}, {msg}"]
    assert [r.body["query"] for r in table_db.requests] == [[path]]
    # The database answers again: so does the store.
    table_db.answer("calibration", "getData", ok({path: [-10.0, -5.0]}))
    r = store.getDR() if mode is None else store.getDR(mode)
    assert (r.RetCode, r.RetData) == (RetCode.OK, [-10.0, -5.0])


def test_web_mode_database_failure_keeps_no_cache(files, table_db, cali_log):
    from sim.table_db import HTTP_ERROR

    table_db.answer("calibration", "getData", HTTP_ERROR)
    table_db.answer("calibration", "getFreqList", {"code": 3, "message": "no such table"})
    store = CalibrationTableManager("S1", 28, LAYOUT, is_web_mode=True)
    r = store.getCOMDR()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")
    r = store.getFrequencyList()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "no such table")
    r = store.queryCaliTableVer()
    assert r.RetCode is RetCode.ERROR_DB_SERVER
    assert "Exception: [RetType] ERROR_DB_SERVER, DB server connection error" in messages(cali_log, logging.ERROR)
    table_db.answer("calibration", "getData", ok({"TX.COMDR": [1, 2], "TX.ELEDR": [3], "TX.COMSTEPDR": {}}))
    assert store.getCOMDR().RetData == [[[1, 2]], [[1, 2]]]


# ---- step data: every value kept as the file writes it -----------------------------------------


def data_row(com, ch, gain, phase, gain_step, phase_step, gain_diff, phase_diff):
    return f"DATA,TX,c,1,c,1,c,{ch},c,c,{gain},c,{phase},c,{com},c,{gain_step},{phase_step},c,{gain_diff},{phase_diff}"


# Each level's entries in file order: small values first, so that every later
# one makes the store widen what it holds for the entries before it.
STEP_ROWS = [
    # COM_1: decimals of a few digits, the finer ones last; negative zero
    (1, 1, 0.5, 0, 0, 0, "0.5", "0.125"),
    (1, 1, 0.6, 0, 127, -128, "-0.0", "0.0"),
    (1, 2, 0.6, 0, 128, -129, "1e-9", "123456.789"),
    (1, 3, 0.6, 0, 32768, -32769, "-2.50", "0.001"),
    (1, 4, 0.6, 0, 2**31, -2**31 - 1, "+2.5", "1_0.5"),
    (1, 1, 0.5, 0, 2**40, 1, "0.25", "-0.0"),  # the first key again: new values in its first place
    # COM_2: numbers at the ends of what the file can hold
    (2, 1, 0.6, 0, 1, 2, "1.5e-10", "21474.83648"),
    (2, 2, 0.6, 0, -2**63, 2**63 - 1, "nan", "inf"),
    (2, 3, 0.6, 0, 1, 2, "-inf", "1e308"),
    (2, 4, 0.6, 0, 1, 2, "5e-324", "2.50000000000000000001"),
    (2, 1, 0.99, -2**63, 1, 2, "-0.0", "1e400"),
    (2, 1, 0.99, 2**63 - 1, 1, 2, "3", "-4"),
    # COM_3: keys: channel texts as written, huge and negative-zero gains
    (3, "01", 0.6, 0, 1, 2, "3", "-4"),
    (3, "a_b", 0.6, 0, 1, 2, "3", "-4"),
    (3, "é", 0.6, 0, 1, 2, "3", "-4"),
    (3, 1, "1e300", 5, 1, 2, "3", "-4"),
    (3, 1, "-1e300", 5, 1, 2, "3", "-4"),
    (3, 1, -0.04, 5, 1, 2, "3", "-4"),
]


def python_steps(rows):
    """The step levels as Python's float() and int() read the same rows."""
    levels = {}
    for com, ch, gain, phase, a, b, c, d in rows:
        key = f"{ch}_{math.trunc(float(gain) * 10)}_{int(phase)}"
        levels.setdefault(f"COM_{com}", {})[key] = [int(a), int(b), float(c), float(d)]
    return levels


def test_step_data_keeps_every_value_as_read(files):
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10"] +
                     [data_row(*r) for r in STEP_ROWS] + ["END"]) + "\n"
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    assert store.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
    chip = store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]
    # Compared as printed: NaN is no NaN's equal, and -0.0 is 0.0's.
    assert repr(chip) == repr(python_steps(STEP_ROWS))
    expected = python_steps(STEP_ROWS)
    for com, gain, phase, key in [(1, 0.5, 0, "1_5_0"), (1, 0.6, 0, "1_6_0"), (2, 0.6, 0, "2_6_0"),
                                  (2, 0.99, -2**63, "1_9_-9223372036854775808"),
                                  (3, 1e300, 5, f"1_{math.trunc(1e301)}_5"), (3, -0.04, 5, "1_0_5")]:
        got = store._getComData("TX", 1, 1, [1 if key.startswith("1_") else 2], [[gain] * 2], [[phase] * 2],
                                [[f"COM_{com}"]])
        assert repr(got) == repr([{f"COM_{com}": [expected[f"COM_{com}"][key]]}])
    assert store._getComData("TX", 1, 1, [1], [[0.6]], [[0]], [["COM_3"]]) == [{"COM_3": [None]}]  # "01" is no 1


@pytest.mark.parametrize("cells", [
    (1, 1, 0.5, 0, 2**63, 0, "0", "0"),  # beyond the integers the table holds
    (1, 1, 0.5, 2**63, 0, 0, "0", "0"),
    (1, 1, "nan", 0, 0, 0, "0", "0"),  # a gain no key can be made of
    (1, 1, "inf", 0, 0, 0, "0", "0"),
    (1, 1, 0.5, 0, 0, 0, "x", "0"),
])
def test_step_values_refused_as_ever(files, cells):
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", data_row(*cells), "END"]) + "\n"
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    r = store.parse(28, fileObject=io.StringIO(text))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")


@pytest.mark.parametrize("enabled", [True, False])
def test_reading_the_table_leaves_the_collector_as_it_was(files, enabled):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    (gc.enable if enabled else gc.disable)()
    try:
        assert store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"2_25_45": [10, 11, 1.5, 2.5]}}
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


PLAIN = "DATA,TX,c,1,c,1,c,1,c,c,0.55,c,45,c,1,c,10,-11,c,1.5,2.25"


@pytest.mark.parametrize("row", [
    PLAIN,
    PLAIN + ",more,cells",
    PLAIN.replace("DATA,TX", '"DATA","TX"'),  # quoted cells
    PLAIN.replace(",0.55,", ',"0.55",').replace(",1.5,", ',"1.5",'),
    PLAIN.replace(",45,", ",+45,").replace(",10,", ", 10,"),  # numbers as int() and float() take them
    PLAIN.replace(",1.5,", ",1.5e0,").replace(",2.25", ",2.2500000000000000001"),
    PLAIN.replace(",c,1,c,c,", ",c,\t1,c,c,"),  # a control character in the channel
    PLAIN.replace(",1.5,", ",1\x00.5,") + "\x00",  # NUL characters vanish
    PLAIN.replace(",c,c,0.55,", ",c,c,5.,"),
], ids=["plain", "more cells", "quoted", "quoted numbers", "signs and blanks", "exponent, long fraction",
        "tab", "NUL", "trailing point"])
@pytest.mark.parametrize("end", ["\n", "\r\n", "\r", ""])
def test_data_rows_of_every_form_read_as_python_reads_them(files, row, end):
    # END first: a row after it is still read, so the last row may lack a line end.
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10", "END", row]) + end
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    assert store.parse(28, fileObject=io.StringIO(text, newline="")).RetCode is RetCode.OK
    (cells,) = csv.reader([row.replace("\0", "")])
    expected = {f"{cells[7]}_{math.trunc(float(cells[10]) * 10)}_{int(cells[12])}":
                [int(cells[16]), int(cells[17]), float(cells[19]), float(cells[20])]}
    assert repr(store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_1"]) == repr(expected)
