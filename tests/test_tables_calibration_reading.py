"""How the calibration store reads a table file: every kind of row, the
details of rows and cells, and cells quoted, odd or at the length limit."""

import logging

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import GOOD, LAYOUT, cali_log, files, messages, write  # noqa: F401 (fixtures)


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
