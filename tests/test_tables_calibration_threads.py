"""The calibration store and other threads: the interpreter runs on while a
table loads, and nothing the store calls out to (a log handler, a value's
text) runs while the store is held."""

import io
import logging
import threading

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import GOOD, LAYOUT, cali_log, files, good, messages, ok, write  # noqa: F401 (fixtures)
from ticking import ticking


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
