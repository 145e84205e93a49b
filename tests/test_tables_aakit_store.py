"""The antenna-kit store in memory: field limits, selection, kit records,
time-stamped names and their check, and creating and updating kits."""

import datetime
import logging
import os
import re
import time

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.VYXTableManager import AAKitTableManager

check_stamp = AAKitTableManager._AAKitTableManager__checkAAKitTimeFormat


def records(caplog, level=logging.DEBUG):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "AAKitTbl" and r.levelno >= level]


@pytest.mark.parametrize("total_ch, num_polar, offsets", [(16, 1, 16), (4, 2, 8)])
def test_construction(kit_dir, total_ch, num_polar, offsets):
    kits = AAKitTableManager(3, total_ch, num_polar=num_polar)
    assert kits._AAKitTableManager__fieldlimit == {"SPACING": 2, "STEERING_H": 2, "STEERING_V": 2,
                                                   "OFFSET_TX": offsets, "OFFSET_RX": offsets}
    assert kits._num_polarization == num_polar
    assert kits._AAKitTableManager__defaultDir == str(kit_dir)
    assert kits._aakit_name == "" and kits._AAKitTable == {}
    assert os.listdir(kit_dir) == []


def test_selection_and_kit_records(kit_dir, caplog):
    (kit_dir / "AAKIT_K.csv").write_text("AAKIT_NAME,K\nTYPE,0\n")
    kits = AAKitTableManager(3, 4, support_dev=[3])
    assert kits._selectAAKit("").RetCode == RetCode.OK and kits._aakit_name == ""
    ret = kits.getAAKitInfo()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Fail to getAAKitInfo, please call selectAAKit() first")
    assert kits.getAAKitInfo("").RetMsg == ret.RetMsg
    # Selection finds only kits already read.
    ret = kits._selectAAKit("K")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, "There is NOT matched AAKit name: K")
    assert (logging.ERROR, "There is NOT matched AAKit name: K") in records(caplog)
    kits.getAAKitList()
    assert kits._selectAAKit("K").RetCode == RetCode.OK and kits._aakit_name == "K"
    assert kits._selectAAKit("nope").RetCode == RetCode.ERROR_BF_NO_AAKIT and kits._aakit_name == "K"
    assert kits.getAAKitInfo().RetData == {"TYPE": 0}
    assert kits.getAAKitInfo(local=True).RetData == {"K": {"TYPE": 0}}
    assert kits.getAAKitInfo("K", local=True).RetData == {"TYPE": 0}
    ret = kits.getAAKitInfo("nope")
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_AAKIT, "getAAKitInfo exception", None)
    failure = [r for r in caplog.records if r.getMessage() == "getAAKitInfo exception"][-1]
    assert failure.exc_info and failure.exc_info[0] is KeyError
    # Values reach Python as copies.
    kits.getAAKitInfo("K").RetData["TYPE"] = 5
    assert kits.getAAKitInfo("K").RetData == {"TYPE": 0}


def test_selected_kit_deleted_stays_selected(kit_dir):
    kits = AAKitTableManager(3, 4)
    kits.setAAKitInfo("K", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4)
    kits._selectAAKit("K")
    kits.saveAAKitFile("K")
    assert kits.deleteAAKitInfo("K").RetCode == RetCode.OK
    assert kits._aakit_name == "K"
    assert kits.getAAKitInfo().RetMsg == "getAAKitInfo exception"


# ---- names and time stamps --------------------------------------------------------


@pytest.fixture
def zone():
    before = os.environ.get("TZ")

    def use(tz):
        os.environ["TZ"] = tz
        time.tzset()

    yield use
    if before is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = before
    time.tzset()


@pytest.mark.parametrize("tz, offset", [("XXX-8", "+0800"), ("YYY+5", "-0500"), ("UTC0", "+0000"),
                                        ("ZZZ-5:30", "+0530")])
def test_full_name_carries_the_local_time_and_offset(kit_dir, zone, tz, offset):
    zone(tz)
    kits = AAKitTableManager(3, 4)
    before = datetime.datetime.now()
    name = kits.computeAAKitFullName("My_Kit")
    after = datetime.datetime.now()
    m = re.fullmatch(r"My_Kit_(\d{14})(\d\d)([+-]\d{4})", name)
    assert m and m.group(3) == offset
    stamp = datetime.datetime.strptime(m.group(1), "%Y%m%d%H%M%S").replace(microsecond=int(m.group(2)) * 10000)
    assert before.replace(microsecond=before.microsecond // 10000 * 10000) <= stamp <= after
    assert check_stamp(name.rsplit("_", 1)[1])


@pytest.mark.parametrize(
    "text, ok",
    [
        ("2026121314070945+0800", True),
        ("2026121314070999-0500", True),
        ("20261213140709ab+0800", True),  # the hundredths are not examined
        ("2024022923595900+0000", True),
        ("2026121314070945", False),
        ("", False),
        ("2026023014070945+0800", False),
        ("2026121325070945+0800", False),
        ("2026121314600945+0800", False),
        ("2026121314070945+08", False),
        ("2026121314070945+0860", False),
        ("20261213140709+0800", False),
        ("45+0800", False),
        ("x2026121314070945+0800", False),
    ],
)
def test_time_stamp_check(text, ok):
    assert check_stamp(text) is ok


# ---- creating and updating kits ----------------------------------------------------------

GOOD = dict(spacing=[5, 5], steeringH=[-45, 45], steeringV=[-30, 30], offsetTx=[0, 1, 2, 3], offsetRx=[3, 2, 1, 0])


@pytest.mark.parametrize(
    "changes, failed, lines",
    [
        (dict(spacing=[1, 2, 3], steeringH=[1]), ["SPACING"],
         ["setAAKitInfo: Wrong counts:3 of value for field: SPACING"]),
        (dict(steeringV=[1]), ["STEERING_V"], ["setAAKitInfo: Wrong counts:1 of value for field: STEERING_V"]),
        (dict(spacing=[1], offsetTx=[1], offsetRx={"HORIZON": [1, 2]}), ["SPACING", "OFFSET_TX", "OFFSET_RX"],
         ["setAAKitInfo: Wrong counts:1 of value for field: SPACING",
          "setAAKitInfo: Wrong counts:1 of value for field: OFFSET_TX",
          "setAAKitInfo: Wrong counts:2 of value for dict field: OFFSET_RX"]),
    ],
)
def test_counts_are_checked(kit_dir, caplog, changes, failed, lines):
    kits = AAKitTableManager(3, 4)
    ret = kits.setAAKitInfo("K", **{**GOOD, **changes})
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_BF_AAKIT, "AAKit field checking failed: " + repr(failed), None)
    assert [m for lvl, m in records(caplog) if lvl == logging.ERROR] == lines
    assert kits._AAKitTable == {}


@pytest.mark.parametrize(
    "offsets, ok",
    [
        ({"HORIZON": [0] * 4, "VERTICAL": [1] * 4}, True),
        ({"HORIZON": [0] * 8}, True),
        ({"HORIZON": [0] * 4}, False),
        ([0] * 8, True),
        ([0] * 4, False),
    ],
)
def test_counts_on_a_two_polarisation_store(kit_dir, offsets, ok):
    kits = AAKitTableManager(3, 4, num_polar=2)
    ret = kits.setAAKitInfo("K", [1, 2], [1, 2], [1, 2], offsets, offsets, custom=0)
    assert (ret.RetCode == RetCode.OK) is ok
    if ok:
        assert kits._AAKitTable["K"]["OFFSET_TX"] == offsets


def test_values_are_converted(kit_dir):
    kits = AAKitTableManager(3, 4)
    ret = kits.setAAKitInfo("K", [1, "2.5"], [-45, 45], [-30, 30], [2.7, -2.7, True, "7"], [0] * 4, dev_type=None)
    assert ret.RetData == "K"
    assert kits._AAKitTable["K"] == {"DEV_TYPE": 3, "TYPE": 1, "SPACING": [1.0, 2.5], "STEERING_H": [-45.0, 45.0],
                                     "STEERING_V": [-30.0, 30.0], "OFFSET_TX": [2, -2, 1, 7], "OFFSET_RX": [0] * 4}
    assert all(type(v) is float for v in kits._AAKitTable["K"]["SPACING"])
    # With a device type given, nothing is counted.
    assert kits.setAAKitInfo("D", [1], [], [1, 2, 3], [1], [], dev_type=9).RetCode == RetCode.OK
    assert kits._AAKitTable["D"]["DEV_TYPE"] == 9 and kits._AAKitTable["D"]["SPACING"] == [1.0]


@pytest.mark.parametrize("bad", [dict(spacing=["five", 5]), dict(offsetTx=(0, 1, 2, 3)), dict(offsetRx=[0, 0, 0, "x"])])
def test_values_that_do_not_convert(kit_dir, caplog, bad):
    kits = AAKitTableManager(3, 4)
    ret = kits.setAAKitInfo("K", **{**GOOD, **bad})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
    assert (logging.ERROR, "exception") in records(caplog) and kits._AAKitTable == {}


@pytest.mark.parametrize("call", [
    lambda k: k.setAAKitInfo(b"K", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4),
    lambda k: k.setAAKitInfo("K", (1, 2), [1, 2], [1, 2], [0] * 4, [0] * 4),
    lambda k: k.setAAKitInfo("K", [1, 2], None, [1, 2], [0] * 4, [0] * 4),
    lambda k: k.setAAKitInfo("K", [1, 2], [1, 2], [1, 2], [0] * 4),
    lambda k: k.setAAKitInfo("K", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4, colour=1),
])
def test_argument_kinds_are_refused_at_the_call(kit_dir, call):
    with pytest.raises(TypeError):
        call(AAKitTableManager(3, 4))


def test_new_existing_and_official_kits(kit_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="AAKitTbl")
    kits = AAKitTableManager(3, 4)
    assert kits.setAAKitInfo("Plain", **GOOD).RetData == "Plain"
    stamped = kits.setAAKitInfo("Web", **GOOD, callback=lambda **kw: None).RetData
    assert re.fullmatch(r"Web_\d{16}[+-]\d{4}", stamped)
    assert (logging.DEBUG, "Set new AAKit") in records(caplog)
    for custom in (0, 2):
        assert kits.setAAKitInfo(f"Off{custom}", **GOOD, custom=custom).RetData == f"Off{custom}"
        assert kits._AAKitTable[f"Off{custom}"]["TYPE"] == custom
    assert (logging.DEBUG, "WEB-ORV loaded official AAKit") in records(caplog)
    ret = kits.setAAKitInfo("Off0", **{**GOOD, "spacing": [9, 9]}, custom=0)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "Off0")
    assert (logging.WARNING, "Duplicated official AAKit case -> skip it") in records(caplog)
    assert kits._AAKitTable["Off0"]["SPACING"] == [5.0, 5.0]
    # custom 1 updates whatever is stored, official or not, in place.
    assert kits.setAAKitInfo("Off2", **{**GOOD, "spacing": [9, 9]}).RetData == "Off2"
    assert kits._AAKitTable["Off2"]["TYPE"] == 1 and kits._AAKitTable["Off2"]["SPACING"] == [9.0, 9.0]
    assert (logging.DEBUG, "Exist the same AAKit -> just update") in records(caplog)
    # A new name for a kit not in the table plays no part.
    assert kits.setAAKitInfo("Fresh", **GOOD, newKitName="Other").RetData == "Fresh"
    assert list(kits._AAKitTable) == ["Plain", stamped, "Off0", "Off2", "Fresh"]


def test_new_names_made_at_once_stay_apart(kit_dir):
    kits = AAKitTableManager(3, 4)
    names = [kits.setAAKitInfo("Web", **GOOD, callback=lambda **kw: None).RetData for _ in range(3)]
    assert len(set(names)) == 3 and list(kits._AAKitTable) == names


def test_renaming_an_existing_custom_kit(kit_dir):
    kits = AAKitTableManager(3, 4)
    kits.setAAKitInfo("Old", **GOOD)
    kits.saveAAKitFile("Old")
    kits._selectAAKit("Old")
    ret = kits.setAAKitInfo("Old", **{**GOOD, "spacing": [7, 7]}, newKitName="New")
    assert ret.RetCode == RetCode.OK and re.fullmatch(r"New_\d{16}[+-]\d{4}", ret.RetData)
    assert list(kits._AAKitTable) == [ret.RetData] and kits._aakit_name == "Old"
    assert os.listdir(kit_dir) == [f"AAKIT_{ret.RetData}.csv"]
    assert b"SPACING,7.0,7.0\r\n" in (kit_dir / f"AAKIT_{ret.RetData}.csv").read_bytes()


def test_renaming_an_official_kit_fails_with_the_deletion_result(kit_dir, caplog):
    kits = AAKitTableManager(3, 4)
    kits.setAAKitInfo("Off", **GOOD, custom=0)
    ret = kits.setAAKitInfo("Off", **GOOD, newKitName="New")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Off must be customized AAKit for deletion")
    assert (logging.ERROR, "Rename file failed") in records(caplog)
    assert os.listdir(kit_dir) == [] and len(kits._AAKitTable) == 2
