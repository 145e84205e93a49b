"""Batches of beams: checked, handed back, merged into the table or
replacing it, as the option flags say; a refused or faulty batch leaves
the table and its file as they were, and the table is written once."""

import copy
import logging

import pytest

from beam_tables import make_store, read_json, records, table_path
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BTSetOption

NAME = "Beam_Configuration_SN01_28GHz.json"


def angle(db, theta=0, phi=0, text=""):
    return {"beam_description": text, "beam_type": 0, "beam_config": {"db": db, "theta": theta, "phi": phi}}


def channels(common=5.0, db=1.0, text=""):
    return {"beam_description": text, "beam_type": 1, "channel_config": {
        f"board_{n}": {"common_db": common, **{f"channel_{k}": {"sw": 0, "db": db, "deg": 0} for k in range(1, 5)}}
        for n in range(1, 5)}}


BATCH = {"TX": {"1": angle(-6, 10, -90, "a"), "2": channels(text="b")}, "RX": {3: angle(-7)}}


@pytest.fixture
def checks(beam_checks):
    return beam_checks


@pytest.fixture
def store(beam_store, checks):
    s = beam_store
    s.setBeamPattern(RFMode.TX, 9, 0, {"db": -8, "theta": 0, "phi": 0})
    checks.beam_calls.clear()
    return s


def snapshot(kit_dir, store):
    return copy.deepcopy(store._BeamTable), table_path(kit_dir, NAME).read_bytes()


@pytest.mark.parametrize("option, data", [
    (0, None), (BTSetOption.GET, BATCH), (BTSetOption.REPLACE_ALL, None),
])
def test_options_without_check_or_save_change_nothing(kit_dir, store, checks, option, data):
    before = snapshot(kit_dir, store)
    ret = store._setBatchBeamPattern(BATCH, option, None)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, data)
    assert checks.beam_calls == checks.ic_calls == []
    assert snapshot(kit_dir, store) == before


@pytest.mark.parametrize("option", [BTSetOption.UI_IMPORT, BTSetOption.UI_EXPORT, 1 | 8])
def test_check_path_checks_every_entry(kit_dir, store, checks, option):
    before = snapshot(kit_dir, store)
    ret = store._setBatchBeamPattern(BATCH, option, None)
    assert ret.RetCode == RetCode.OK
    assert ret.RetData == (BATCH if option == BTSetOption.UI_EXPORT else None)
    assert checks.beam_calls == [(RFMode.TX, -6, 10, -90, None), (RFMode.RX, -7, 0, 0, None)]
    assert [c[1] for c in checks.ic_calls] == [0, 1, 2, 3]
    assert snapshot(kit_dir, store) == before


def test_first_refusal_in_batch_order_is_the_result(store, checks, caplog):
    caplog.set_level(logging.DEBUG, logger="BeamTbl")
    checks.refuse_board = 1
    batch = {"TX": {"5": channels(), "6": angle(-6)}, "RX": {"1": channels()}}
    checks.refuse_gain = -6
    ret = store._setBatchBeamPattern(batch, BTSetOption.UI_EXPORT, None)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_BEAM, "Checking board_2 gain list failed", None)
    assert checks.beam_calls == [] and [c[1] for c in checks.ic_calls] == [0, 1]
    lines = [m for lvl, m in records(caplog) if "board_" in m]
    assert lines == ["Checking board_1 gain list: [1.0, 1.0, 1.0, 1.0] with common gain: 5.0",
                     "Checked  board_1 gain list: [1.0, 1.0, 1.0, 1.0]",
                     "Checking board_2 gain list: [1.0, 1.0, 1.0, 1.0] with common gain: 5.0",
                     "Checking board_2 gain list failed"]


def test_upsert_merges_through_the_edit_and_writes_once(kit_dir, store, checks):
    ret = store._setBatchBeamPattern(BATCH, BTSetOption.UI_SAVE_UPSERT, None)
    assert ret.RetCode == RetCode.OK and ret.RetData == store._BeamTable
    tx = store._BeamTable["TX"]
    assert list(tx) == ["9", "1", "2"]
    assert tx["1"] == {**angle(-6, 10, 270, "a")}, "stored as the beam check returned it"
    assert tx["2"] == channels(text="b") and store._BeamTable["RX"] == {"3": angle(-7)}
    assert read_json(table_path(kit_dir, NAME)) == store._BeamTable


@pytest.mark.parametrize("batch", [{}, {"tx": {"1": angle(1)}, "VERSION": "v9"}])
def test_upsert_of_nothing_writes_the_current_table(kit_dir, store, batch):
    table_path(kit_dir, NAME).write_text("stale")
    ret = store._setBatchBeamPattern(batch, BTSetOption.UI_SAVE_UPSERT, None)
    assert ret.RetCode == RetCode.OK and ret.RetData == store._BeamTable
    assert read_json(table_path(kit_dir, NAME)) == store._BeamTable


def test_refused_upsert_leaves_table_and_file(kit_dir, store, checks):
    checks.refuse_gain = -7
    before = snapshot(kit_dir, store)
    ret = store._setBatchBeamPattern(BATCH, BTSetOption.UI_SAVE_UPSERT, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Gain -7 refused")
    assert snapshot(kit_dir, store) == before


# A replacing save installs the batch unchecked even when its option holds
# VALIDATE, as the replacing preset does.
@pytest.mark.parametrize("option", [BTSetOption.SAVE | BTSetOption.REPLACE_ALL, BTSetOption.UI_SAVE_REPLACE])
def test_replace_installs_the_batch_as_given(kit_dir, store, checks, option):
    checks.refuse_gain = -7
    batch = {"TX": {"4": angle(-7)}, "RX": {"1": channels()}}
    ret = store._setBatchBeamPattern(batch, option, None)
    assert ret.RetCode == RetCode.OK and checks.beam_calls == [] and checks.ic_calls == []
    assert (store._BeamTable["TX"], store._BeamTable["RX"]) == (batch["TX"], batch["RX"])
    assert store._BeamTable["VERSION"] == "v2.0.0"
    assert read_json(table_path(kit_dir, NAME)) == store._BeamTable


@pytest.mark.parametrize("option, batch, error", [
    (BTSetOption.UI_SAVE_REPLACE, {"TX": {}}, KeyError),
    (BTSetOption.SAVE | BTSetOption.REPLACE_ALL, {"TX": {"1": angle(1)}, "RX": []}, TypeError),
    (BTSetOption.UI_SAVE_UPSERT, {"TX": {"1": angle(-6), "2": {"beam_type": 0}}}, KeyError),
    (BTSetOption.UI_SAVE_UPSERT, {"TX": {"x1": angle(-6)}}, ValueError),
    (BTSetOption.UI_SAVE_UPSERT, {"TX": [1]}, TypeError),
    (BTSetOption.UI_EXPORT, {"RX": {"1": {**channels(), "channel_config": {"board_1": {"common_db": 1}}}}}, KeyError),
])
def test_faulty_batch_raises_and_changes_nothing(kit_dir, store, option, batch, error):
    before = snapshot(kit_dir, store)
    with pytest.raises(error):
        store._setBatchBeamPattern(batch, option, None)
    assert snapshot(kit_dir, store) == before


@pytest.mark.parametrize("batch, option, error", [
    ([1], BTSetOption.GET, TypeError), (BATCH, 16, ValueError), (BATCH, -1, ValueError), (BATCH, "SAVE", TypeError),
])
def test_bad_arguments_raise(store, batch, option, error):
    with pytest.raises(error):
        store._setBatchBeamPattern(batch, option, None)


def test_entry_of_another_beam_type_is_a_channel_entry_to_the_checks(store, checks):
    entry = {**channels(), "beam_type": 7}
    assert store._setBatchBeamPattern({"TX": {"1": entry}}, BTSetOption.VALIDATE, None).RetCode == RetCode.OK
    assert len(checks.ic_calls) == 4
    ret = store._setBatchBeamPattern({"TX": {"1": entry}}, BTSetOption.UI_SAVE_UPSERT, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")


def test_save_without_a_table_is_not_ready(kit_dir, checks):
    store = make_store(checks=checks)
    ret = store._setBatchBeamPattern(BATCH, BTSetOption.UI_SAVE_REPLACE, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert list(kit_dir.iterdir()) == []


@pytest.mark.parametrize("answer", [RetType(), RetType(RetCode.ERROR_DB_SERVER, "host down")])
def test_save_through_a_callback(kit_dir, store, answer):
    calls = []

    def callback(**kw):
        calls.append(kw)
        return answer

    file = table_path(kit_dir, NAME).read_bytes()
    ret = store._setBatchBeamPattern(BATCH, BTSetOption.UI_SAVE_UPSERT, callback)
    assert calls == [{"func_name": "_saveToBeamTableFile", "new_table": store._BeamTable}]
    assert (ret.RetCode, ret.RetMsg) == (answer.RetCode, answer.RetMsg)
    assert ret.RetData == (store._BeamTable if answer.RetCode == RetCode.OK else None)
    assert table_path(kit_dir, NAME).read_bytes() == file
    assert "1" in store._BeamTable["TX"], "applied in memory whatever the host answered"


def test_logs_the_option(store, caplog):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    store._setBatchBeamPattern({}, 5, None)
    assert (logging.INFO, "setBatchBeamPattern with option: BTSetOption.UI_SAVE_UPSERT") in records(caplog)
