"""Antenna-kit files read into the kit store: the folder listing, each kind of
good and bad file (fixtures in tests/data/aakit), the kit list and its
callback, and custom kits named before names carried a time stamp."""

import logging
import os
import pathlib
import re
import shutil
import time

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import AAKitTableManager
from sim.emptying import emptied_while_read

DATA = os.path.join(os.path.dirname(__file__), "data", "aakit")
STAMP = r"\d{16}[+-]\d{4}"
OFFICIAL = {"DEV_TYPE": 7, "TYPE": 0, "SPACING": [5.0, 5.5], "STEERING_H": [-45.0, 45.0],
            "STEERING_V": [-30.0, 30.0], "OFFSET_TX": [1, 2, 3, 4], "OFFSET_RX": [-1, -2, -3, -4]}


def store(**kw):
    kw.setdefault("support_dev", [7])
    return AAKitTableManager(7, 4, **kw)


def put(kit_dir, fixture, name=None):
    target = kit_dir / f"AAKIT_{name or fixture}.csv"
    shutil.copy(os.path.join(DATA, f"{fixture}.csv"), target)
    return str(target)


def records(caplog, level=logging.DEBUG):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "AAKitTbl" and r.levelno >= level]


def test_listing_matches_the_pattern_literally_in_byte_order(kit_dir):
    for name in ("AAKIT_b.csv", "AAKIT_B.csv", "AAKIT_a_1.csv", "AAKIT_a.csv", "AAKIT_.csv", "AAKIT.csv",
                 "aakit_c.csv", "AAKIT_d.CSV"):
        (kit_dir / name).write_text("")
    want = ["AAKIT_.csv", "AAKIT_B.csv", "AAKIT_a.csv", "AAKIT_a_1.csv", "AAKIT_b.csv"]
    assert store()._getAAKitTablePath() == [f"{kit_dir}/{n}" for n in want]
    assert store(is_web_mode=True)._getAAKitTablePath() == []


def test_a_kit_file_that_links_out_of_the_folder_is_not_read(kit_dir, tmp_path):
    outside = tmp_path / "outside.csv"
    shutil.copy(os.path.join(DATA, "official.csv"), outside)
    (kit_dir / "AAKIT_out.csv").symlink_to(outside)
    (kit_dir / "AAKIT_in.csv").symlink_to(put(kit_dir, "shuffled", "real"))
    kits = store()
    assert kits._getAAKitTablePath() == [f"{kit_dir}/AAKIT_in.csv", f"{kit_dir}/AAKIT_real.csv"]
    assert kits.getAAKitList(True).RetData == ["Shuffled"]


# fixture -> (name it loads under or None, expected record or None, (level, message) with {path})
CASES = {
    "official": ("Official", OFFICIAL, (logging.INFO, "Parsing (Official){path} done")),
    "shuffled": ("Shuffled", {"OFFSET_RX": [0, 0, 0, 0], "SPACING": [2.5, 2.5], "TYPE": 0, "STEERING_V": [-1.0, 1.0],
                              "OFFSET_TX": [1, 1, 1, 1], "STEERING_H": [-2.0, 2.0], "DEV_TYPE": 7}, None),
    "name_only": ("OnlyName", {}, None),
    "other_name": ("Elsewhere", {"TYPE": 0}, None),
    "quoted_name": ('Quoted, "kit"', {"TYPE": 0}, None),
    "type_minus_1": ("TypeMinus", {"TYPE": -1}, None),
    "devtype_foreign": (None, None, (logging.WARNING, "Skip {path}, due to dev type(9) not match")),
    "devtype_before_name": (None, None, (logging.ERROR, "Skip {path} due to unknown file")),
    "type_2": (None, None, (logging.ERROR, "Unknown custom type: 2")),
    "offset_trailing_comma": (None, None, (logging.ERROR, "OFFSET_TX: number of channel:5 not equal to 4")),
    "spacing_word": (None, None, (logging.ERROR, "exception")),
    "offset_fraction": (None, None, (logging.ERROR, "exception")),
    "name_without_value": (None, None, (logging.ERROR, "exception")),
    "spacing_one_value": (None, None, (logging.ERROR, "exception")),
    "not_utf8": (None, None, (logging.ERROR, "exception")),
    "no_name": (None, None, (logging.ERROR, "Skip {path} due to unknown file")),
    "unsafe_name": (None, None, (logging.ERROR, "Skip {path}, due to invalid AAKit name: '../escape'")),
}


@pytest.mark.parametrize("fixture", CASES)
def test_each_kind_of_kit_file(kit_dir, caplog, fixture):
    caplog.set_level(logging.DEBUG, logger="AAKitTbl")
    name, record, line = CASES[fixture]
    path = put(kit_dir, fixture, "0case")
    later = str(kit_dir / "AAKIT_zlater.csv")  # read after the case: a bad file stops nothing
    (kit_dir / "AAKIT_zlater.csv").write_text("AAKIT_NAME,Later\nTYPE,0\n")
    kits = store()
    assert kits.parse().RetCode == RetCode.OK
    table = kits._AAKitTable
    if name is None:
        assert list(table) == ["Later"]
    else:
        assert table[name] == record and list(table) == [name, "Later"]
        assert all(type(v) is float for k in ("SPACING", "STEERING_H") for v in record.get(k, []))
    if line:
        level, text = line
        assert (level, text.format(path=path)) in records(caplog)
    assert (logging.INFO, f"Parsing (Later){later} done") in records(caplog)
    if fixture == "devtype_before_name":
        assert (logging.WARNING, f"Skip {path}, due to dev type(9) not match") in records(caplog)
    if fixture == "spacing_word":
        failure = next(r for r in caplog.records if r.getMessage() == "exception")
        assert failure.exc_info and "five" in str(failure.exc_info[1])


def test_unreadable_kit_file_is_reported_and_the_next_one_read(kit_dir, caplog):
    (kit_dir / "AAKIT_0dir.csv").mkdir()
    put(kit_dir, "official")
    kits = store()
    assert kits.parse().RetCode == RetCode.OK
    assert list(kits._AAKitTable) == ["Official"]
    assert (logging.ERROR, "exception") in records(caplog)


def test_later_file_with_the_same_name_wins(kit_dir, caplog):
    caplog.set_level(logging.INFO, logger="AAKitTbl")
    first = put(kit_dir, "official", "1")
    (kit_dir / "AAKIT_2.csv").write_text("AAKIT_NAME,Official\nTYPE,0\n")
    kits = store()
    kits.parse()
    assert kits._AAKitTable == {"Official": {"TYPE": 0}}
    assert (logging.INFO, f"Parsing (Official){first} done") in records(caplog)


def test_parse_results(kit_dir, caplog):
    kits = store()
    kits.setAAKitInfo("Mem", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4, custom=0)
    ret = kits.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, f"'{kit_dir}' does not exist any AAKit table")
    assert list(kits._AAKitTable) == ["Mem"]  # nothing found: the table stays
    put(kit_dir, "type_2")
    put(kit_dir, "no_name")
    ret = kits.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, "No available AAKit table here")
    assert kits._AAKitTable == {}
    assert (logging.ERROR, "No available AAKit table here") in records(caplog)


def test_web_mode_reads_nothing_and_logs_nothing(kit_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="AAKitTbl")
    put(kit_dir, "official")
    kits = store(is_web_mode=True)
    assert kits._AAKitTableManager__defaultDir is None
    ret = kits.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert kits.getAAKitList().RetData == []
    assert records(caplog) == []


def test_kit_list_reads_files_once_unless_refreshed(kit_dir):
    put(kit_dir, "official")
    kits = store()
    assert kits.getAAKitList().RetData == ["Official"]
    put(kit_dir, "other_name")
    assert kits.getAAKitList().RetData == ["Official"]
    assert kits.getAAKitList(True).RetData == ["Official", "Elsewhere"]


def test_kit_list_callback(kit_dir):
    calls = []
    failure = RetType(RetCode.ERROR_BF_AAKIT, "no table")

    def answer(result):
        def callback(*args):
            calls.append(args)
            return result
        return callback

    web = store(is_web_mode=True, support_dev=[7, 8])
    web.setAAKitInfo("Mem", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4, custom=0)
    ret = web.getAAKitList(callback=answer(failure))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "no table")
    assert calls == [(7, 4, [7, 8])] and list(web._AAKitTable) == ["Mem"]
    table = {"B": {"TYPE": 0}, "A": {"TYPE": 1}}
    assert web.getAAKitList(callback=answer(RetType(data=table))).RetData == ["B", "A"]
    assert web._AAKitTable == table

    put(kit_dir, "official")
    local = store()
    assert local.getAAKitList(callback=answer(RetType(data={}))).RetData == ["Official"]


def test_reload_leaves_the_selection_alone(kit_dir):
    put(kit_dir, "official")
    kits = store()
    kits.getAAKitList()
    assert kits._selectAAKit("Official").RetCode == RetCode.OK
    os.remove(kit_dir / "AAKIT_official.csv")
    put(kit_dir, "other_name")
    kits.getAAKitList(True)
    assert kits._aakit_name == "Official"
    assert kits.getAAKitInfo().RetMsg == "getAAKitInfo exception"


def test_supported_types_are_the_list_as_given_when_reading_it_empties_it(kit_dir):
    calls = []

    def callback(*args):
        calls.append(args)
        return RetType(data={})

    web = store(is_web_mode=True, support_dev=emptied_while_read(8, first=7))
    assert web.getAAKitList(callback=callback).RetCode is RetCode.OK
    assert calls == [(7, 4, [7, 8])]


def test_dual_polarisation_refresh_drops_the_kit_kept_in_memory(kit_dir):
    put(kit_dir, "official")
    kits = AAKitTableManager(7, 4, num_polar=2, support_dev=[7])
    offsets = {"HORIZON": [0] * 4, "VERTICAL": [0] * 4}
    assert kits.setAAKitInfo("Vorn2x2", [1, 2], [1, 2], [1, 2], offsets, offsets, custom=0).RetData == "Vorn2x2"
    assert kits._AAKitTable["Vorn2x2"]["TYPE"] == 0
    assert kits.getAAKitList(True).RetData == ["Official"]


# ---- names in the older form ------------------------------------------------------------


def test_custom_kit_of_the_older_form_is_renamed_on_disk(kit_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="AAKitTbl")
    put(kit_dir, "custom_old", "Old")
    kits = store()
    kits._selectAAKit("")
    assert kits.parse().RetCode == RetCode.OK
    (name,) = kits._AAKitTable
    assert re.fullmatch("Old_" + STAMP, name)
    assert sorted(os.listdir(kit_dir)) == [f"AAKIT_{name}.csv"]
    assert (kit_dir / f"AAKIT_{name}.csv").read_bytes().startswith(f"AAKIT_NAME,{name}\r\n".encode())
    assert (logging.INFO, "Invalid custom AAKit name(old format): Old") in records(caplog)
    assert (logging.INFO, f" -> new custom AAKit name(new format): {name}") in records(caplog)
    # The renamed kit now has the current form and stays as it is.
    caplog.clear()
    kits.parse()
    assert list(kits._AAKitTable) == [name] and (logging.DEBUG, "Valid custom AAKit name") in records(caplog)


@pytest.mark.parametrize("old, migrated", [("Kit", True), ("My_Kit", True), ("Mine_2026121314070945+0800", False),
                                           ("a_b_2026121314070945-0500", False)])
def test_which_custom_names_are_migrated(kit_dir, old, migrated):
    text = pathlib.Path(DATA, "custom_old.csv").read_text().replace("AAKIT_NAME,Old", f"AAKIT_NAME,{old}")
    (kit_dir / "AAKIT_k.csv").write_text(text)
    kits = store()
    kits.parse()
    (name,) = kits._AAKitTable
    assert (re.fullmatch(re.escape(old) + "_" + STAMP, name) is not None) == migrated
    assert (name == old) == (not migrated)


def test_migration_renames_the_file_it_read(kit_dir):
    # The file is not named after its kit: the file read is the one replaced.
    put(kit_dir, "custom_old", "Elsewhere")
    kits = store()
    kits.parse()
    (name,) = kits._AAKitTable
    assert os.listdir(kit_dir) == [f"AAKIT_{name}.csv"]
    kits.parse()
    assert list(kits._AAKitTable) == [name]


def test_official_kits_are_never_migrated(kit_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="AAKitTbl")
    (kit_dir / "AAKIT_x.csv").write_text("AAKIT_NAME,Plain\nTYPE,0\n")
    kits = store()
    kits.parse()
    assert list(kits._AAKitTable) == ["Plain"] and os.listdir(kit_dir) == ["AAKIT_x.csv"]
    assert not [m for _, m in records(caplog) if "custom AAKit name" in m]
