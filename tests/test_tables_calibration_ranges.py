"""The calibration store's range lists (COMDR, ELEDR) per mode and board, and
the cache that keeps them until a new table is read."""

import logging

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import cali_log, files, messages, write  # noqa: F401 (fixtures)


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
