"""The calibration store in web mode: tables, frequencies and ranges read
through the table database, and the database's failures answered, not
raised, and not cached."""

import logging

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import GOOD, LAYOUT, cali_log, files, messages, ok, write  # noqa: F401 (fixtures)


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
