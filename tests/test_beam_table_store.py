"""The beam table store's construction, file names, saving and its default
beams and default table: files written byte-exact and whole, names that may
not become file names refused, saves handed to a callback."""

import json
import logging
import math
import os

import pytest

from beam_tables import COMDR, DATA, DR, ELEDR, Checks, make_store, records, table_path
from orvanta.VYXPublic import BeamType, RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager

P = "_BeamPatternTableManager__"


@pytest.mark.parametrize("layout", [(4, 1, 4), lambda: (4, 1, 4), [4, 1, 4]])
def test_construction_takes_the_layout_and_touches_nothing(kit_dir, layout):
    checks = Checks()
    store = BeamPatternTableManager("SN01", 7, 64, layout, checks.funcs)
    got = {k: getattr(store, P + k) for k in ("num_board", "num_ic_per_board", "num_channel_per_ic", "totalCH",
                                               "sn", "devtype", "num_beam", "path", "aakit", "freq", "web_mode")}
    assert got == dict(num_board=4, num_ic_per_board=1, num_channel_per_ic=4, totalCH=16, sn="SN01", devtype=7,
                       num_beam=64, path="", aakit="", freq=None, web_mode=False)
    assert getattr(store, P + "func_beam_checking") == checks.beam
    assert getattr(store, P + "func_ic_gain_checking") == checks.ic_gain
    assert getattr(store, P + "defaultDir") == str(kit_dir / "BeamTable")
    assert store._BeamTable is None
    assert list(kit_dir.iterdir()) == []


def test_construction_without_checks_and_in_web_mode(kit_dir):
    store = BeamPatternTableManager("SN01", 7, 64, (1, 1, 4), None, is_web_mode=True)
    assert getattr(store, P + "func_beam_checking") is None
    assert getattr(store, P + "func_ic_gain_checking") is None
    assert getattr(store, P + "defaultDir") == ""


@pytest.mark.parametrize("layout, checks, error", [
    ((4, 1), None, ValueError),
    ((4, 1, 4, 1), None, ValueError),
    (lambda: (4,), None, ValueError),
    ((4, 1, 4), [print], IndexError),
])
def test_bad_construction_raises(kit_dir, layout, checks, error):
    with pytest.raises(error):
        BeamPatternTableManager("SN01", 7, 64, layout, checks)


@pytest.mark.parametrize("freq, kit, name", [
    (28, "", "Beam_Configuration_SN01_28GHz.json"),
    (28.0, "", "Beam_Configuration_SN01_28GHz.json"),
    (27.5, "K1", "Beam_Configuration_SN01_27.5GHz_K1.json"),
    (26.55, "", "Beam_Configuration_SN01_26.55GHz.json"),
    (39, "Kit 2", "Beam_Configuration_SN01_39GHz_Kit 2.json"),
])
def test_file_name_from_frequency_and_kit(kit_dir, freq, kit, name):
    store = make_store()
    assert store._load(freq, kit).RetCode == RetCode.OK
    assert getattr(store, P + "path") == str(table_path(kit_dir, name))
    assert table_path(kit_dir, name).is_file()


@pytest.mark.parametrize("sn, kit", [("../SN01", ""), ("SN01", "../../K"), ("SN01", "a/b"), ("SN*", ""),
                                     ("SN01", ".."), ("SN\0", "")])
def test_names_that_would_leave_the_folder_are_refused(kit_dir, sn, kit, caplog):
    store = make_store(sn=sn)
    ret = store._load(28, kit)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
    assert getattr(store, P + "path") == ""
    assert store._saveToBeamTableFile().RetCode == RetCode.ERROR_BF_BEAM_FILE
    assert sorted(p.name for p in kit_dir.parent.rglob("*")) == ["files"]


def test_save_before_any_load_fails_and_writes_nothing(kit_dir, caplog):
    store = make_store()
    ret = store._saveToBeamTableFile()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception", None)
    assert (logging.ERROR, "BeamFile saving exception") in records(caplog)
    assert caplog.records[-1].exc_info is not None
    assert list(kit_dir.iterdir()) == []


def test_default_table_file_is_byte_exact(kit_dir):
    store = make_store()
    ret = store._load(28, "K1")
    assert ret.RetCode == RetCode.OK
    written = table_path(kit_dir, "Beam_Configuration_SN01_28GHz_K1.json").read_bytes()
    assert written == (DATA / "default_SN01_28GHz_K1.json").read_bytes()
    assert list(ret.RetData) == ["VERSION", "SN", "DEV_TYPE", "FREQ", "AAKIT_NAME", "TX", "RX"]


def test_edited_table_is_written_byte_exact_and_reads_back_equal(kit_dir):
    golden = DATA / "edited_SN01_27.5GHz.json"
    table = json.loads(golden.read_text(encoding="utf-8"))
    store = make_store()
    store._load(27.5, "")
    assert store._saveToBeamTableFile(new_table=table).RetCode == RetCode.OK
    path = table_path(kit_dir, "Beam_Configuration_SN01_27.5GHz.json")
    assert path.read_bytes() == golden.read_bytes()
    assert store._BeamTable["TX"] == {}, "a new_table is written, not taken"
    assert store._load(27.5, "").RetData == table
    assert path.read_bytes() == golden.read_bytes()


@pytest.mark.parametrize("bad", [math.nan, math.inf, b"raw", {1, 2}])
def test_a_value_json_cannot_hold_fails_the_save_and_keeps_the_file(kit_dir, bad):
    store = make_store()
    store._load(28, "")
    path = table_path(kit_dir, "Beam_Configuration_SN01_28GHz.json")
    before = path.read_bytes()
    ret = store._saveToBeamTableFile(new_table={"VERSION": "v2.0.0", "TX": {"1": {"db": bad}}, "RX": {}})
    assert ret.RetCode == RetCode.ERROR_BF_BEAM_FILE
    assert path.read_bytes() == before
    assert os.listdir(path.parent) == [path.name]


def test_save_after_the_folder_is_gone_fails_and_does_not_make_it_again(kit_dir):
    store = make_store()
    store._load(28, "")
    folder = kit_dir / "BeamTable"
    for p in folder.iterdir():
        p.unlink()
    folder.rmdir()
    assert store._saveToBeamTableFile().RetCode == RetCode.ERROR_BF_BEAM_FILE
    assert not folder.exists()


def test_save_through_a_callback_touches_no_file(kit_dir):
    calls = []

    def callback(**kw):
        calls.append(kw)
        return RetType(RetCode.WARNING, "host says")

    store = make_store()
    ret = store._saveToBeamTableFile(callback)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.WARNING, "host says")
    store._load(28, "", callback=lambda **kw: RetType())
    table = {"VERSION": "v2.0.0", "TX": {}, "RX": {}}
    store._saveToBeamTableFile(callback=callback, new_table=table)
    assert calls == [{"func_name": "_saveToBeamTableFile"},
                     {"func_name": "_saveToBeamTableFile", "new_table": table}]
    assert list(kit_dir.iterdir()) == []


def test_update_kit_changes_the_kit_only(kit_dir):
    store = make_store()
    store._load(28, "K1")
    path = getattr(store, P + "path")
    store._updateAAKit("K2")
    assert (getattr(store, P + "aakit"), getattr(store, P + "path")) == ("K2", path)
    assert store._BeamTable["AAKIT_NAME"] == "K1"
    store._load(28, getattr(store, P + "aakit"))
    assert getattr(store, P + "path").endswith("_28GHz_K2.json")


# ---- default beams ------------------------------------------------------------------


def channel_default(commons, dbs):
    return {"beam_description": "", "beam_type": 1, "channel_config": {
        f"board_{n}": {"common_db": c, **{f"channel_{k}": {"sw": 0, "db": d, "deg": 0} for k in range(1, 5)}}
        for n, (c, d) in enumerate(zip(commons, dbs), 1)}}


@pytest.mark.parametrize("beam_type, mode, expected", [
    (BeamType.CHANNEL, RFMode.TX, channel_default([10.0, 11.0, 10.0, 10.5], [3.5, 1.0, 3.5, 2.5])),
    (BeamType.CHANNEL, RFMode.RX, channel_default([9.0, 8.0, 7.0, 6.0], [2.0, 2.0, 1.5, 1.5])),
    (BeamType.BEAM, RFMode.TX, {"beam_description": "", "beam_type": 0,
                                "beam_config": {"db": -5, "theta": 0, "phi": 0}}),
    (BeamType.BEAM, 1, {"beam_description": "", "beam_type": 0, "beam_config": {"db": -4, "theta": 0, "phi": 0}}),
])
def test_default_beam_from_the_ranges(kit_dir, beam_type, mode, expected):
    beam = {"keep": "me", "beam_description": "old"}
    make_store()._BeamPatternTableManager__generateDefaultBeam(beam, beam_type, mode)
    assert beam == {"keep": "me", **expected}
    assert list(beam)[:3] == ["keep", "beam_description", "beam_type"]


def test_one_board_device_has_one_board_entry(kit_dir):
    beam = {}
    make_store(layout=(1, 1, 4))._BeamPatternTableManager__generateDefaultBeam(beam, BeamType.CHANNEL, RFMode.TX)
    assert list(beam["channel_config"]) == ["board_1"]
    assert list(beam["channel_config"]["board_1"]) == ["common_db"] + [f"channel_{k}" for k in range(1, 5)]


@pytest.mark.parametrize("ranges, layout", [
    (None, (4, 1, 4)),                         # before _updateFreq
    ((DR, COMDR[:1], ELEDR), (4, 1, 4)),       # no RX ranges
    ((DR, [c[:2] for c in COMDR], ELEDR), (4, 1, 4)),  # fewer boards than the layout
    ((DR, COMDR, ELEDR), (2, 2, 4)),           # two ICs per board
    ((DR, COMDR, ELEDR), (4, 1, 1)),           # one channel per IC
])
def test_default_channel_beam_that_cannot_be_made_raises(kit_dir, ranges, layout):
    store = BeamPatternTableManager("SN01", 7, 64, layout, None)
    if ranges:
        store._updateFreq(28, *ranges)
    with pytest.raises(Exception):
        store._BeamPatternTableManager__generateDefaultBeam({}, BeamType.CHANNEL, RFMode.RX)


def test_default_table_serves_in_memory_when_its_save_fails(kit_dir, caplog):
    store = make_store()  # no load yet: no path to save to
    ret = store._BeamPatternTableManager__generateDefaultBeamTableFile()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, store._BeamTable)
    assert ret.RetData == {"VERSION": "v2.0.0", "SN": "SN01", "DEV_TYPE": 7, "FREQ": 28, "AAKIT_NAME": "",
                           "TX": {}, "RX": {}}
    assert (logging.ERROR, "BeamFile saving exception") in records(caplog)
