"""Reading beams: single beams by mode and id (defaults for beams never
set, copies of stored ones), the whole table filtered by mode, and a table
delivered through a callback."""

import pytest

from beam_tables import DR, make_store, read_json, table_path
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BTModeFilter

STORED = {"beam_description": "up", "beam_type": 0, "beam_config": {"db": -6, "theta": 10, "phi": 0}}
TABLE = {"VERSION": "v2.0.0", "SN": "SN01", "DEV_TYPE": 7, "FREQ": 28, "AAKIT_NAME": "",
         "TX": {"5": STORED}, "RX": {"2": {**STORED, "beam_description": "rx"}}}


@pytest.fixture
def loaded(kit_dir):
    store = make_store()
    ret = store._getBatchBeamPattern(callback=lambda **kw: RetType(data=TABLE))
    assert ret.RetCode == RetCode.OK
    return store


def test_beam_id_storage_needs_no_table(kit_dir):
    assert (make_store(num_beam=32).getBeamIdStorage().RetData, make_store().getBeamIdStorage().RetCode) == (
        32, RetCode.OK)


@pytest.mark.parametrize("mode, beam", [(RFMode.TX, 1), (RFMode.RX, 0), (7, 1), (0, 65), ("TX", 1)])
def test_no_table_is_not_ready_whatever_is_asked(kit_dir, mode, beam):
    ret = make_store().getBeamPattern(mode, beam)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready", None)


@pytest.mark.parametrize("beam, ok", [(1, True), (64, True), (0, False), (65, False), (-1, False)])
def test_beam_id_bounds(loaded, beam, ok, caplog):
    ret = loaded.getBeamPattern(RFMode.TX, beam)
    if ok:
        assert ret.RetCode == RetCode.OK
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_BEAM, f"Invaid beam id: {beam}", None)
        assert caplog.records[-1].getMessage() == f"Invaid beam id: {beam}"


@pytest.mark.parametrize("mode", [7, -1, "TX", None])
def test_a_mode_that_names_no_rf_mode_raises_once_a_table_is_there(loaded, mode):
    with pytest.raises(ValueError):
        loaded.getBeamPattern(mode, 1)


def test_stored_beam_is_read_as_a_copy(loaded):
    assert loaded.getBeamPattern(RFMode.TX, 5).RetData == STORED
    assert loaded.getBeamPattern(1, 2).RetData == loaded.getBeamPattern(RFMode.RX, 2).RetData
    loaded.getBeamPattern(0, 5).RetData["beam_config"]["db"] = 99
    assert loaded.getBeamPattern(0, 5).RetData == STORED


def test_unset_beam_reads_as_the_default_and_is_not_stored(kit_dir):
    store = make_store()
    store._load(28, "")
    path = table_path(kit_dir, "Beam_Configuration_SN01_28GHz.json")
    before = path.read_bytes()
    first = store.getBeamPattern(RFMode.TX, 3).RetData
    assert first["beam_type"] == 1 and first["channel_config"]["board_4"]["common_db"] == 10.5
    assert store.getBeamPattern(RFMode.TX, 3).RetData == first
    assert store._BeamTable["TX"] == {} and path.read_bytes() == before


def test_unset_beam_follows_the_latest_ranges_and_reads_as_a_copy(kit_dir):
    store = make_store()
    store._load(28, "")
    first = store.getBeamPattern(RFMode.RX, 7).RetData
    assert first["channel_config"]["board_2"]["common_db"] == 8.0
    first["channel_config"]["board_2"]["common_db"] = 99
    assert store.getBeamPattern(RFMode.RX, 7).RetData["channel_config"]["board_2"]["common_db"] == 8.0
    comdr = [[[-6.5, 9.0]] * 4, [[-7.0, 5.0]] * 4]
    store._updateFreq(28, DR, comdr, [[1.0] * 4, [0.5] * 4])
    board = store.getBeamPattern(RFMode.RX, 7).RetData["channel_config"]["board_2"]
    assert (board["common_db"], board["channel_1"]["db"]) == (5.0, 0.5)
    assert store.getBeamPattern(RFMode.TX, 7).RetData["channel_config"]["board_2"]["common_db"] == 9.0


@pytest.mark.parametrize("mode_filter, keys", [
    (BTModeFilter.ALL, ["TX", "RX"]), (3, ["TX", "RX"]), (BTModeFilter.TX, ["TX"]), (2, ["RX"]), (0, []),
])
def test_batch_read_by_filter(loaded, mode_filter, keys):
    ret = loaded._getBatchBeamPattern(mode_filter)
    assert ret.RetCode == RetCode.OK and list(ret.RetData) == keys
    assert ret.RetData == {k: TABLE[k] for k in keys}


def test_batch_read_of_a_fresh_table_adds_no_defaults(kit_dir):
    store = make_store()
    store._load(28, "")
    assert store._getBatchBeamPattern().RetData == {"TX": {}, "RX": {}}


@pytest.mark.parametrize("bad, error", [(4, ValueError), (-1, ValueError), ("ALL", TypeError)])
def test_bad_filter_raises(loaded, bad, error):
    with pytest.raises(error):
        loaded._getBatchBeamPattern(bad)


def test_batch_read_without_table_or_callback_is_not_ready(kit_dir):
    ret = make_store()._getBatchBeamPattern()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")


def test_delivered_table_replaces_the_store_table(kit_dir):
    calls = []
    store = make_store()
    store._load(28, "K1")

    def deliver(**kw):
        calls.append(kw)
        return RetType(data=TABLE)

    assert store._getBatchBeamPattern(BTModeFilter.TX, deliver).RetData == {"TX": TABLE["TX"]}
    assert calls[0]["func_name"] == "_load" and (calls[0]["freq"], calls[0]["aakit"]) == (28, "K1")
    assert store._BeamTable == TABLE
    assert store.getBeamPattern(RFMode.RX, 2).RetData["beam_description"] == "rx"
    assert read_json(table_path(kit_dir, "Beam_Configuration_SN01_28GHz_K1.json"))["TX"] == {}


@pytest.mark.parametrize("delivered", [
    RetType(RetCode.ERROR_DB_SERVER, "host down"),
    RetType(data={"VERSION": "v2.0.0", "TX": {}}),
    RetType(data=[1, 2]),
])
def test_failed_delivery_leaves_the_store_not_ready(loaded, delivered):
    ret = loaded._getBatchBeamPattern(callback=lambda **kw: delivered)
    if delivered.RetCode != RetCode.OK:
        assert (ret.RetCode, ret.RetMsg) == (delivered.RetCode, delivered.RetMsg)
    else:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert loaded.getBeamPattern(RFMode.TX, 5).RetMsg == "BeamTable is not ready"
