"""Editing one beam: angle beams through the device's beam check, per-channel
beams merged and checked board by board, type changes, and the promise that
a refused or failed edit leaves the table as it was, as does one holding a
value the file cannot hold; a failed save is reported."""

import copy
import logging
import math
import shutil

import pytest

from beam_tables import Checks, make_store, read_json, records, table_path
from orvanta.VYXPublic import BeamType, RetCode, RFMode
from orvanta.vyxdev.VYXTableManager import BTSetOption

NAME = "Beam_Configuration_SN01_28GHz.json"
ANGLE = {"beam_description": "", "beam_type": 0, "beam_config": {"db": -6, "theta": 30, "phi": 10}}


@pytest.fixture
def checks(beam_checks):
    return beam_checks


@pytest.fixture
def store(beam_store):
    return beam_store


def default_channel(store, mode=RFMode.TX, beam=63):
    return store.getBeamPattern(mode, beam).RetData


def test_angle_beam_is_stored_as_the_check_returns_it_and_saved(kit_dir, store, checks):
    ret = store.setBeamPattern(RFMode.TX, 5, BeamType.BEAM, {"db": -6, "theta": 30, "phi": -90, "x": 1}, "south")
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert checks.beam_calls == [(RFMode.TX, -6, 30, -90, None)]
    stored = {"beam_description": "south", "beam_type": 0, "beam_config": {"db": -6, "theta": 30, "phi": 270}}
    assert store.getBeamPattern(RFMode.TX, 5).RetData == stored
    assert read_json(table_path(kit_dir, NAME))["TX"] == {"5": stored}


def test_unset_beam_edited_as_angle_beam_checks_the_default(store, checks):
    assert store.setBeamPattern(0, 1, 0).RetCode == RetCode.OK
    assert checks.beam_calls == [(RFMode.TX, -5, 0, 0, None)]
    assert store.getBeamPattern(0, 1).RetData == {"beam_description": "", "beam_type": 0,
                                                  "beam_config": {"db": -5, "theta": 0, "phi": 0}}


def test_unset_beam_edited_as_channel_beam_makes_the_default_explicit(store, checks):
    assert store.setBeamPattern(RFMode.RX, 2, BeamType.CHANNEL, description="kept").RetCode == RetCode.OK
    assert store._BeamTable["RX"]["2"] == {**default_channel(store, RFMode.RX), "beam_description": "kept"}
    assert [c[1] for c in checks.ic_calls] == [0, 1, 2, 3]
    assert checks.ic_calls[0] == (RFMode.RX, 0, [2.0] * 4, 9.0)


def test_angle_beam_edited_as_channel_beam_without_config_is_reset(store, checks, caplog):
    caplog.set_level(logging.DEBUG, logger="BeamTbl")
    store.setBeamPattern(RFMode.TX, 4, BeamType.BEAM, ANGLE["beam_config"])
    ret = store.setBeamPattern(RFMode.TX, 4, BeamType.CHANNEL, description="ignored")
    assert ret.RetCode == RetCode.OK and checks.ic_calls == []
    assert "4" not in store._BeamTable["TX"]
    assert store.getBeamPattern(RFMode.TX, 4).RetData == default_channel(store)
    assert (logging.DEBUG, "Skip check beam:4 due to original type is beam_config") in records(caplog)


def test_angle_beam_edited_with_a_partial_channel_config(store, checks):
    store.setBeamPattern(RFMode.TX, 4, BeamType.BEAM, ANGLE["beam_config"], "was angle")
    assert store.setBeamPattern(RFMode.TX, 4, 1, {"board_2": {"common_db": 5.0}}).RetCode == RetCode.OK
    expected = default_channel(store)
    expected["channel_config"]["board_2"]["common_db"] = 5.0
    assert store.getBeamPattern(RFMode.TX, 4).RetData == expected
    assert checks.ic_calls[1] == (RFMode.TX, 1, [1.0] * 4, 5.0)


def test_channel_beam_edited_as_angle_beam_carries_the_description(store):
    store.setBeamPattern(RFMode.TX, 6, BeamType.CHANNEL)
    assert store.setBeamPattern(RFMode.TX, 6, BeamType.BEAM, description="now angle").RetCode == RetCode.OK
    assert store.getBeamPattern(RFMode.TX, 6).RetData == {
        "beam_description": "now angle", "beam_type": 0, "beam_config": {"db": -5, "theta": 0, "phi": 0}}


def test_a_given_channel_map_replaces_the_whole_channel(store, checks):
    config = {"board_1": {"channel_2": {"db": 3.0}, "note": "x"}}
    assert store.setBeamPattern(RFMode.TX, 7, BeamType.CHANNEL, config).RetCode == RetCode.OK
    board = store.getBeamPattern(RFMode.TX, 7).RetData["channel_config"]["board_1"]
    assert board["channel_2"] == {"db": 3.0} and board["note"] == "x"
    assert checks.ic_calls[0] == (RFMode.TX, 0, [3.5, 3.0, 3.5, 3.5], 10.0)


def test_mode_as_its_number_edits_that_mode(store):
    store.setBeamPattern(1, 3, 0, {"db": -7, "theta": 1, "phi": 2})
    assert list(store._BeamTable["RX"]) == ["3"] and store._BeamTable["TX"] == {}


@pytest.mark.parametrize("args, kw", [
    ((RFMode.TX, 5, BeamType.BEAM, {"db": -6, "theta": 30}), {}),             # no phi
    ((RFMode.TX, 5, BeamType.CHANNEL, {"board_9": {"common_db": 1}}), {}),   # a board the device lacks
    ((RFMode.TX, 5, BeamType.CHANNEL, {"board_1": 3}), {}),                  # a board that is no map
    ((RFMode.TX, 5, BeamType.CHANNEL, ["board_1"]), {}),                     # a config that is no map
    ((7, 5, BeamType.BEAM), {}),                                             # no such mode
    ((RFMode.TX, 5, 9), {}),                                                 # no such beam type
])
def test_faulty_edit_is_an_exception_result_and_changes_nothing(kit_dir, store, args, kw, caplog):
    store.setBeamPattern(RFMode.TX, 5, BeamType.BEAM, ANGLE["beam_config"])
    table, file = copy.deepcopy(store._BeamTable), table_path(kit_dir, NAME).read_bytes()
    ret = store.setBeamPattern(*args, **kw)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
    assert store._BeamTable == table and table_path(kit_dir, NAME).read_bytes() == file
    assert caplog.records[-1].exc_info is not None


def test_refused_board_names_beam_and_board_and_changes_nothing(kit_dir, store, checks, caplog):
    checks.refuse_board = 2
    table, file = copy.deepcopy(store._BeamTable), table_path(kit_dir, NAME).read_bytes()
    ret = store.setBeamPattern(RFMode.TX, 9, BeamType.CHANNEL, {"board_1": {"common_db": 4}})
    msg = "BeamID_9: Checking channel config failed: Checking board_3 gain list failed"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, msg)
    assert [c[1] for c in checks.ic_calls] == [0, 1, 2]
    assert store._BeamTable == table and table_path(kit_dir, NAME).read_bytes() == file
    assert records(caplog, logging.ERROR) == [(logging.ERROR, "Checking board_3 gain list failed"),
                                              (logging.ERROR, msg)]


def test_refused_angle_beam_is_the_check_result(store, checks):
    checks.refuse_gain = -6
    ret = store.setBeamPattern(RFMode.TX, 5, BeamType.BEAM, ANGLE["beam_config"])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Gain -6 refused")
    assert store._BeamTable["TX"] == {}


class RaisingChecks(Checks):
    def ic_gain(self, mode, board, gains, common):
        if common == "loud":
            raise TypeError("'<' not supported between instances of 'str' and 'float'")
        return super().ic_gain(mode, board, gains, common)


@pytest.mark.parametrize("config", [
    {"board_1": {"channel_2": {"sw": 1}}},   # a channel left without its gain
    {"board_1": {"common_db": "loud"}},      # a gain the device's check cannot compare
])
def test_channel_config_that_cannot_be_checked_is_refused(kit_dir, config, caplog):
    store = make_store(checks=RaisingChecks())
    store._load(28, "")
    ret = store.setBeamPattern(RFMode.TX, 8, BeamType.CHANNEL, config)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_BF_BEAM, "BeamID_8: Checking channel config failed: Invalid channel config")
    assert store._BeamTable["TX"] == {}
    failure = next(r for r in caplog.records if r.getMessage() == "Invalid channel config")
    assert failure.exc_info is not None


def test_beam_id_and_readiness_come_from_the_read(kit_dir, checks):
    store = make_store(checks=checks)
    assert store.setBeamPattern(RFMode.TX, 1, 0).RetMsg == "BeamTable is not ready"
    store._load(28, "")
    assert store.setBeamPattern(RFMode.TX, 0, 0).RetMsg == "Invaid beam id: 0"
    assert store.setBeamPattern(RFMode.TX, 65, 1).RetMsg == "Invaid beam id: 65"


def test_without_save_the_file_is_left(kit_dir, store):
    file = table_path(kit_dir, NAME).read_bytes()
    assert store.setBeamPattern(RFMode.TX, 2, 0, save=False).RetCode == RetCode.OK
    assert table_path(kit_dir, NAME).read_bytes() == file
    assert store.getBeamPattern(RFMode.TX, 2).RetData["beam_type"] == 0


def test_failed_save_is_reported_and_the_edit_stays_in_memory(kit_dir, store):
    shutil.rmtree(kit_dir / "BeamTable")
    ret = store.setBeamPattern(RFMode.TX, 2, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert store.getBeamPattern(RFMode.TX, 2).RetData["beam_type"] == 0


def test_store_without_checks_refuses_edits(kit_dir):
    store = make_store()
    store._load(28, "")
    assert store.setBeamPattern(RFMode.TX, 2, 0).RetMsg == "SetBeamPattern exception"
    assert store.setBeamPattern(RFMode.TX, 2, 1).RetMsg == (
        "BeamID_2: Checking channel config failed: Invalid channel config")
    assert store._BeamTable["TX"] == {}


def test_validation_checks_each_board_of_the_layout(store, checks, caplog):
    caplog.set_level(logging.DEBUG, logger="BeamTbl")
    entry = default_channel(store)
    entry["channel_config"]["board_5"] = {"common_db": 99}  # beyond the layout: not read
    ret = store._BeamPatternTableManager__validateChannelConfig(entry, RFMode.TX)
    assert (ret.RetCode, [c[1:] for c in checks.ic_calls]) == (RetCode.OK, [
        (0, [3.5] * 4, 10.0), (1, [1.0] * 4, 11.0), (2, [3.5] * 4, 10.0), (3, [2.5] * 4, 10.5)])
    assert (logging.DEBUG, "Checking board_1 gain list: [3.5, 3.5, 3.5, 3.5] with common gain: 10.0") in records(caplog)
    assert (logging.DEBUG, "Checked  board_4 gain list: [2.5, 2.5, 2.5, 2.5]") in records(caplog)


def test_edits_from_several_threads_all_land(kit_dir):
    import threading

    store = make_store(checks=Checks())
    store._load(28, "")
    errors = []

    def work(mode):
        try:
            for beam in range(1, 33):
                assert store.setBeamPattern(mode, beam, beam % 2, {"db": -6, "theta": beam, "phi": 0} if beam % 2 == 0
                                            else None, save=beam % 8 == 0).RetCode == RetCode.OK
                assert store.getBeamPattern(mode, beam).RetCode == RetCode.OK
        except AssertionError as e:
            errors.append(e)

    threads = [threading.Thread(target=work, args=(m,)) for m in (RFMode.TX, RFMode.RX, RFMode.TX)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(map(int, store._BeamTable["TX"])) == sorted(map(int, store._BeamTable["RX"])) == list(range(1, 33))
    assert read_json(table_path(kit_dir, NAME))["RX"] == store._BeamTable["RX"]


# Values the UTF-8 JSON file cannot hold: text with no UTF-8 form (what
# surrogateescape makes of a byte), bytes, a NaN the device's check lets through.
FILE_NAME = b"caf\xe9".decode("utf-8", "surrogateescape")
AIMED = {"db": -6, "theta": 30, "phi": 10}
UNSAVEABLE_EDITS = {
    "description without UTF-8": ((RFMode.TX, 3, BeamType.BEAM, AIMED), {"description": FILE_NAME}),
    "description as bytes": ((RFMode.TX, 3, BeamType.BEAM, AIMED), {"description": b"raw"}),
    "angle the check passes as NaN": ((RFMode.TX, 3, BeamType.BEAM, {**AIMED, "phi": math.nan}), {}),
    "board note without UTF-8": ((RFMode.RX, 3, BeamType.CHANNEL, {"board_2": {"note": FILE_NAME}}), {}),
}


def edit(args, kw, how):
    if how == "batch":
        mode, beam, beam_type, config = args
        entry = {"beam_type": int(beam_type), "beam_description": kw.get("description"),
                 "beam_config" if beam_type == BeamType.BEAM else "channel_config": config}
        return lambda store: store._setBatchBeamPattern({mode.name: {str(beam): entry}}, BTSetOption.SAVE, None)
    if how == "replacing batch":
        mode, beam, _, config = args
        entry = {"beam_type": 0, "beam_description": kw.get("description", ""), "beam_config": config}
        batch = {"TX": {}, "RX": {}, mode.name: {str(beam): entry}}
        return lambda store: store._setBatchBeamPattern(batch, BTSetOption.SAVE | BTSetOption.REPLACE_ALL, None)
    return lambda store: store.setBeamPattern(*args, **kw, save=how == "saved")


@pytest.mark.parametrize("how", ["saved", "unsaved", "batch", "replacing batch"])
@pytest.mark.parametrize("name", list(UNSAVEABLE_EDITS))
def test_an_edit_the_file_cannot_hold_leaves_the_table_and_later_saves_work(kit_dir, store, name, how, caplog):
    store.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, {"db": -5, "theta": 0, "phi": 0}, "before")
    path = table_path(kit_dir, NAME)
    table, file = copy.deepcopy(store._BeamTable), path.read_bytes()
    ret = edit(*UNSAVEABLE_EDITS[name], how)(store)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert caplog.records[-1].exc_info is not None
    assert store._BeamTable == table and path.read_bytes() == file
    ret = store.setBeamPattern(RFMode.TX, 4, BeamType.BEAM, AIMED, "fine")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert read_json(path) == store._BeamTable
    assert read_json(path)["TX"]["4"]["beam_description"] == "fine"
    assert read_json(path)["TX"]["3"]["beam_description"] == "before"
