"""Kits written to, removed from and renamed in the files folder, or handed
to a caller's callback; what may never happen to official kits and to names
that would leave the folder; file work without the interpreter lock."""

import logging
import os
import re
import threading

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import AAKitTableManager
from ticking import ticking

GOOD = dict(spacing=[5, 2.25], steeringH=[-45, 45], steeringV=[-30, 30], offsetTx=[0, 1, -2, 3], offsetRx=[3, 2, 1, 0])
STAMPED = "K_2026121314070945+0800"
GOOD_FILE = (b"AAKIT_NAME,K\r\nDEV_TYPE,3\r\nTYPE,1\r\nSPACING,5.0,2.25\r\nSTEERING_H,-45.0,45.0\r\n"
             b"STEERING_V,-30.0,30.0\r\nOFFSET_TX,0,1,-2,3\r\nOFFSET_RX,3,2,1,0\r\n")
OFFICIAL_FILE = "AAKIT_NAME,Off\nDEV_TYPE,3\nTYPE,0\nSPACING,5,5\nSTEERING_H,-1,1\nSTEERING_V,-1,1\nOFFSET_TX,0,0,0,0\nOFFSET_RX,0,0,0,0\n"


def records(caplog, level=logging.DEBUG):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "AAKitTbl" and r.levelno >= level]


@pytest.fixture
def kits(kit_dir):
    k = AAKitTableManager(3, 4, support_dev=[3])
    k.setAAKitInfo("K", **GOOD)
    return k


def test_saved_file_is_exact_and_reads_back_equal(kit_dir, kits, caplog):
    caplog.set_level(logging.INFO, logger="AAKitTbl")
    assert kits.saveAAKitFile("K").RetCode == RetCode.OK
    assert (kit_dir / "AAKIT_K.csv").read_bytes() == GOOD_FILE
    assert (logging.INFO, f"Ready to save {kit_dir}/AAKIT_K.csv") in records(caplog)
    os.remove(kit_dir / "AAKIT_K.csv")
    kits.setAAKitInfo(STAMPED, **GOOD)
    kits.saveAAKitFile(STAMPED)
    again = AAKitTableManager(3, 4, support_dev=[3])
    again.parse()
    assert again._AAKitTable == {STAMPED: kits._AAKitTable[STAMPED]}
    assert os.listdir(kit_dir) == [f"AAKIT_{STAMPED}.csv"]  # no temporary file left


def test_dual_polarisation_kit_reads_back_equal(kit_dir):
    kits = AAKitTableManager(3, 2, num_polar=2, support_dev=[3])
    tx = {"HORIZON": [1, 2], "VERTICAL": [3, 4]}
    rx = {"HORIZON": [-1, -2], "VERTICAL": [-3, -4]}
    kits.setAAKitInfo(STAMPED, [1, 2], [1, 2], [1, 2], tx, rx)
    assert kits.saveAAKitFile(STAMPED).RetCode == RetCode.OK
    assert b"OFFSET_TX,1,2,3,4\r\nOFFSET_RX,-1,-2,-3,-4\r\n" in (kit_dir / f"AAKIT_{STAMPED}.csv").read_bytes()
    again = AAKitTableManager(3, 2, num_polar=2, support_dev=[3])
    again.parse()
    assert again._AAKitTable == {STAMPED: kits._AAKitTable[STAMPED]}


def test_offsets_per_polarisation_that_no_reader_takes_are_not_saved(kit_dir, caplog):
    kits = AAKitTableManager(3, 2, num_polar=2, support_dev=[3])
    kits.setAAKitInfo("One", [1, 2], [1, 2], [1, 2], {"HORIZON": [1, 2, 3, 4]}, {"HORIZON": [1, 2, 3, 4]})
    ret = kits.saveAAKitFile("One")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert os.listdir(kit_dir) == []


def test_cells_names_and_lists(kit_dir, kits):
    kits.setAAKitInfo("a, \"b\"", [1, 2], [], [1e16, 1e-05], [0] * 4, [0] * 4, dev_type=3)
    assert kits.saveAAKitFile('a, "b"').RetCode == RetCode.OK
    text = (kit_dir / 'AAKIT_a, "b".csv').read_bytes()
    assert text.startswith(b'AAKIT_NAME,"a, ""b"""\r\n')
    assert b"\r\nSTEERING_H\r\nSTEERING_V,1e+16,1e-05\r\n" in text


def test_save_check_step(kit_dir, kits, caplog):
    caplog.set_level(logging.INFO, logger="AAKitTbl")
    ret = kits.saveAAKitFile()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT,
                                         "Fail to save, please call selectAAKit() first or assign aakit name")
    ret = kits.saveAAKitFile("Nope")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Nope not exist in list")
    assert os.listdir(kit_dir) == []
    kits._selectAAKit("K")
    assert kits.saveAAKitFile().RetCode == RetCode.OK and os.listdir(kit_dir) == ["AAKIT_K.csv"]
    # Without the check a kit missing from the table writes nothing.
    ret = kits.saveAAKitFile("Gone", check=False)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert (logging.INFO, f"Ready to save {kit_dir}/AAKIT_Gone.csv") in records(caplog)
    assert os.listdir(kit_dir) == ["AAKIT_K.csv"]


def test_save_with_context_and_over_an_existing_file(kit_dir, kits):
    (kit_dir / "AAKIT_K.csv").write_text("x" * 5000)
    context = {"DEV_TYPE": 3, "TYPE": 1, "SPACING": [1.0, 1.0], "STEERING_H": [0.0, 0.0], "STEERING_V": [0.0, 0.0],
               "OFFSET_TX": [9, 9, 9, 9], "OFFSET_RX": [9, 9, 9, 9], "EXTRA": 1}
    assert kits.saveAAKitFile("K", context=context).RetCode == RetCode.OK
    text = (kit_dir / "AAKIT_K.csv").read_bytes()
    assert text.startswith(b"AAKIT_NAME,K\r\nDEV_TYPE,3\r\n") and b"OFFSET_TX,9,9,9,9\r\n" in text
    assert b"EXTRA" not in text and b"x" not in text
    assert kits._AAKitTable["K"]["OFFSET_TX"] == [0, 1, -2, 3]


def test_failed_save_leaves_the_old_file_whole(kit_dir, kits):
    kits.saveAAKitFile("K")
    ret = kits.saveAAKitFile("K", context={"DEV_TYPE": 3, "TYPE": 1})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert (kit_dir / "AAKIT_K.csv").read_bytes() == GOOD_FILE
    assert os.listdir(kit_dir) == ["AAKIT_K.csv"]


def test_forwarded_save_and_delete(kit_dir, kits, caplog):
    caplog.set_level(logging.INFO, logger="AAKitTbl")
    calls = []

    def callback(result):
        def call(**kw):
            calls.append(kw)
            return result
        return call

    ret = kits.saveAAKitFile("K", callback=callback(RetType(RetCode.OK, "fine", [1])), context={"TYPE": 5})
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert calls == [{"func_name": "saveAAKitFile", "kitName": "K", "check": False,
                      "context": kits._AAKitTable["K"]}]
    ret = kits.saveAAKitFile("K", callback=callback(RetType(RetCode.ERROR, "no", 2)))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, "no", 2)
    calls.clear()
    ret = kits.deleteAAKitInfo("K", callback=callback(RetType(RetCode.ERROR, "refused")))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "refused")
    assert calls == [{"func_name": "deleteAAKitInfo", "kitName": "K", "check": False}]
    assert kits._AAKitTable == {} and os.listdir(kit_dir) == []
    assert (logging.INFO, "Forward to saving AAKit") in records(caplog)
    assert (logging.INFO, "Forward to deleting AAKit") in records(caplog)
    # A callback that answers no result is a failure of the operation.
    kits.setAAKitInfo("K", **GOOD)
    ret = kits.saveAAKitFile("K", callback=lambda **kw: None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")


def test_rename_with_a_callback_forwards_both_steps(kit_dir, kits):
    calls = []

    def callback(**kw):
        calls.append((kw["func_name"], kw["kitName"]))
        return RetType()

    kits.setAAKitInfo("New", **GOOD)
    assert kits._AAKitTableManager__renameAAKit("K", "New", callback).RetCode == RetCode.OK
    assert calls == [("deleteAAKitInfo", "K"), ("saveAAKitFile", "New")]
    assert list(kits._AAKitTable) == ["New"] and os.listdir(kit_dir) == []


def test_deletion(kit_dir, kits, caplog):
    caplog.set_level(logging.INFO, logger="AAKitTbl")
    kits.saveAAKitFile("K")
    assert kits.deleteAAKitInfo("K").RetCode == RetCode.OK
    assert (logging.INFO, f"Deleted {kit_dir}/AAKIT_K.csv") in records(caplog)
    assert os.listdir(kit_dir) == [] and kits._AAKitTable == {}
    ret = kits.deleteAAKitInfo("K")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "K not exist in list")
    # Never saved: it leaves the table, and the missing file is a failure.
    kits.setAAKitInfo("M", **GOOD)
    ret = kits.deleteAAKitInfo("M")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert "M" not in kits._AAKitTable
    # Without the check the table stays and only the file goes.
    kits.setAAKitInfo("C", **GOOD)
    kits.saveAAKitFile("C")
    assert kits.deleteAAKitInfo("C", check=False).RetCode == RetCode.OK
    assert "C" in kits._AAKitTable and os.listdir(kit_dir) == []


def test_rename_writes_the_new_file_before_removing_the_old(kit_dir, kits):
    kits.saveAAKitFile("K")
    kits.setAAKitInfo("New", **GOOD)
    (kit_dir / "AAKIT_New.csv").mkdir()  # the new file cannot be written
    ret = kits._AAKitTableManager__renameAAKit("K", "New")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert (kit_dir / "AAKIT_K.csv").read_bytes() == GOOD_FILE and "K" in kits._AAKitTable
    (kit_dir / "AAKIT_New.csv").rmdir()
    assert kits._AAKitTableManager__renameAAKit("K", "New").RetCode == RetCode.OK
    assert os.listdir(kit_dir) == ["AAKIT_New.csv"] and list(kits._AAKitTable) == ["New"]


class TruthRaises:
    """A callback object whose truth test raises."""

    def __bool__(self):
        raise ZeroDivisionError("no truth here")

    def __call__(self, **kw):
        raise AssertionError("a callback whose truth test failed was called")


@pytest.mark.parametrize("call", [
    lambda k, cb: k.deleteAAKitInfo("K", callback=cb),
    lambda k, cb: k.saveAAKitFile("K", callback=cb),
    lambda k, cb: k.setAAKitInfo("K", **dict(GOOD, steeringH=[-10, 10]), callback=cb),
    lambda k, cb: k._AAKitTableManager__renameAAKit("K", "New", cb),
    lambda k, cb: k.getAAKitList(force_refresh=True, callback=cb),
], ids=["delete", "save", "set", "rename", "list"])
def test_a_callback_whose_truth_test_raises_fails_before_anything_is_done(kit_dir, kits, call):
    kits.saveAAKitFile("K")
    table = dict(kits._AAKitTable)
    with pytest.raises(ZeroDivisionError, match="no truth here"):
        call(kits, TruthRaises())
    assert os.listdir(kit_dir) == ["AAKIT_K.csv"] and (kit_dir / "AAKIT_K.csv").read_bytes() == GOOD_FILE
    assert kits._AAKitTable == table


# ---- official kits ---------------------------------------------------------------------


@pytest.fixture
def official(kit_dir):
    (kit_dir / "AAKIT_Off.csv").write_text(OFFICIAL_FILE)
    k = AAKitTableManager(3, 4, support_dev=[3])
    k.getAAKitList()
    return k


REFUSED = "Off must be customized AAKit for deletion"


@pytest.mark.parametrize("call, message", [
    (lambda k: k.deleteAAKitInfo("Off"), REFUSED),
    (lambda k: k.deleteAAKitInfo("Off", check=False), REFUSED),
    (lambda k: k.deleteAAKitInfo("Off", callback=lambda **kw: RetType(), check=False), REFUSED),
    (lambda k: k.saveAAKitFile("Off", context={**k._AAKitTable["Off"], "OFFSET_TX": [1, 1, 1, 1]}),
     "Off is an official AAKit and cannot be overwritten"),
    (lambda k: k.saveAAKitFile("Off", check=False, context={"DEV_TYPE": 3, "TYPE": 1, "SPACING": [], "STEERING_H": [],
                                                            "STEERING_V": [], "OFFSET_TX": [], "OFFSET_RX": []}),
     "Off is an official AAKit and cannot be overwritten"),
    # Made custom in memory, the kit still may not replace the official file.
    (lambda k: (k.setAAKitInfo("Off", **GOOD), k.saveAAKitFile("Off"))[1],
     "Off is an official AAKit and cannot be overwritten"),
    (lambda k: (k.setAAKitInfo("Off", **GOOD), k.deleteAAKitInfo("Off"))[1], REFUSED),
    (lambda k: (k.setAAKitInfo("C", **GOOD), k.setAAKitInfo("Off", **GOOD),
                k._AAKitTableManager__renameAAKit("C", "Off"))[2],
     "Off is an official AAKit and cannot be overwritten"),
])
def test_official_kits_are_never_deleted_or_overwritten(kit_dir, official, call, message):
    ret = call(official)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, message)
    assert (kit_dir / "AAKIT_Off.csv").read_text() == OFFICIAL_FILE


def test_an_official_kit_may_be_saved_as_it_is(kit_dir, official):
    assert official.saveAAKitFile("Off").RetCode == RetCode.OK
    again = AAKitTableManager(3, 4, support_dev=[3])
    again.parse()
    assert again._AAKitTable == official._AAKitTable


# ---- names that would leave the folder ---------------------------------------------------------

UNSAFE = ["../K", "a/b", "..", "x\0y", "K*", "K?", "[K]", ""]


@pytest.mark.parametrize("name", UNSAFE)
@pytest.mark.parametrize("call", [
    lambda k, n: k.saveAAKitFile(n, check=False, context=k._AAKitTable["K"]),
    lambda k, n: k.saveAAKitFile(n, callback=lambda **kw: RetType(), check=False),
    lambda k, n: k.deleteAAKitInfo(n, check=False),
    lambda k, n: k.setAAKitInfo(n, **GOOD),
    lambda k, n: k.setAAKitInfo("K", **GOOD, newKitName=n),
    lambda k, n: k._AAKitTableManager__renameAAKit("K", n),
])
def test_unsafe_names_touch_no_file(kit_dir, kits, name, call):
    kits.saveAAKitFile("K")
    outside = sorted(os.listdir(kit_dir.parent))
    ret = call(kits, name)
    assert ret.RetCode == RetCode.ERROR_BF_AAKIT
    if name:
        assert ret.RetMsg == f"Invalid AAKit name: {name!r}"
    assert os.listdir(kit_dir) == ["AAKIT_K.csv"] and sorted(os.listdir(kit_dir.parent)) == outside
    assert (kit_dir / "AAKIT_K.csv").read_bytes() == GOOD_FILE


def test_web_mode_store_saves_only_through_a_callback(kit_dir):
    kits = AAKitTableManager(3, 4, is_web_mode=True)
    kits.setAAKitInfo("K", **GOOD)
    assert kits.saveAAKitFile("K").RetMsg == "exception"
    assert kits.saveAAKitFile("K", callback=lambda **kw: RetType()).RetCode == RetCode.OK
    assert os.listdir(kit_dir) == []


# ---- the interpreter lock -------------------------------------------------------------------


@pytest.mark.timeout(20)
def test_file_work_lets_go_of_the_interpreter(kit_dir, kits):
    """Another thread holds the store in a callback that waits for a third
    thread: the store's next caller lets Python threads run while it waits
    its turn, and then reads the folder."""
    (kit_dir / "AAKIT_other.csv").write_text("AAKIT_NAME,Other\nTYPE,0\n")
    holding, release = threading.Event(), threading.Event()

    def callback(**kw):
        holding.set()
        release.wait(10)
        return RetType()

    saver = threading.Thread(target=kits.saveAAKitFile, args=("K",), kwargs={"callback": callback})
    saver.start()
    assert holding.wait(10)
    with ticking(release) as ticks:
        names = kits.getAAKitList(True).RetData
    saver.join()
    assert names == ["Other"] and len(ticks) == 5
