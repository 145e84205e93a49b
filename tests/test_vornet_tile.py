"""The Vornet tile system: construction, slot masks, the slot bring-up with
its INIT answers, the RF mode of each slot and slot disabling, through the
service against the tile simulator."""

import logging

import pytest

from orvanta.VYXPublic import CellRFMode, POLARIZATION as POL, RetCode
from orvanta.vyxdev.DevVornet import Slots, VornetQemra, _OPType
from sim.tcp_instrument import REFUSE


# ---- construction and bring-up ------------------------------------------------------


def test_construction_reads_the_slots_then_clears_their_list(edition):
    d, sim = edition(VornetQemra, slot_modes={1: 2, 2: 1, 3: 1, 4: 0})
    assert d._rf_mode is CellRFMode.RX  # the first slot's
    assert d._rf_mode_list == []
    assert (d._chain_ic_map, d._freq, d._pre_load_table) == ([1], 28, False)
    assert d._supported_freq == [26.5, 28, 29.5]
    assert d._cali_tbl == {"theta_max": 60}
    assert d._cali_tbl_L2 == {"TX": {"HORIZON": [], "VERTICAL": []}, "RX": {"HORIZON": [], "VERTICAL": []}}
    assert d.getInitStatus().RetData == []
    assert d.connection._TCPConn__TIMEOUT == 20


def test_bring_up_initialises_every_slot_then_puts_them_in_standby(edition_rig):
    rig = edition_rig()
    assert rig.ret.RetCode is RetCode.OK, rig.ret.RetMsg
    assert rig.lines == ["GET_FW_VER", "QUERY_TDD 15", "INIT 15", "TDD 0,0,15"]
    assert rig.svc.getInitStatus(rig.sn).RetData == [1, 2, 3, 4]
    assert rig.sim.slot_modes == {1: 0, 2: 0, 3: 0, 4: 0}


@pytest.mark.parametrize("failed, init, standby", [
    (0, [1, 2, 3, 4], "TDD 0,0,15"),
    (5, [2, 4], "TDD 0,0,10"),
    # Bits of slots never asked for name no slot that came up.
    (0b110000, [1, 2, 3, 4], "TDD 0,0,15"),
])
def test_the_init_answer_names_the_slots_that_failed(edition_rig, caplog, failed, init, standby):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    rig = edition_rig(init_failed=failed)
    assert rig.ret.RetCode is RetCode.OK
    assert rig.lines[2:] == ["INIT 15", standby]
    assert rig.svc.getInitStatus(rig.sn).RetData == init
    assert (logging.INFO, f"[SN1] initBF result: {RetCode.OK}:{init}") in [
        (r.levelno, r.getMessage()) for r in caplog.records]


def test_no_slot_up_fails_the_bring_up_without_a_mode_line(edition_rig, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    rig = edition_rig(init_failed=15)
    assert (rig.ret.RetCode, rig.ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "all slots init failed")
    assert rig.lines[2:] == ["INIT 15"]
    records = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "Dev.SN1"]
    assert records[-2:] == [(logging.INFO, f"[SN1] initBF result: {RetCode.ERROR_INIT_OBJECT}:None"),
                            (logging.ERROR, "[SN1] Init failed due to: all slots init failed")]


def test_a_failed_init_is_the_result_and_leaves_no_slot(edition):
    d, sim = edition(VornetQemra)
    assert d._initBF().RetCode is RetCode.OK
    sim.inject(REFUSE)
    ret = d._initBF([2, 3])
    assert ret.RetCode is not RetCode.OK
    assert sim.lines()[-1] == "INIT 6"
    assert d.getInitStatus().RetData == []


@pytest.mark.parametrize("slots, failed, init, warned, stray", [
    ([2, 3], 0, [2, 3], None, False),
    ([1], 2, [1], None, True),  # the stray bit is ignored, not taken as slot 2
    ([1, 2, 9], 0, [1, 2], ("[1, 2, 9]", "[1, 2]"), False),
    ([1, 2, 3, 4], 5, [2, 4], ("[1, 2, 3, 4]", "[2, 4]"), False),
    ([3], 0b1100, [], None, True),
])
def test_init_of_some_slots(edition, caplog, slots, failed, init, warned, stray):
    d, sim = edition(VornetQemra, init_failed=failed)
    caplog.set_level(logging.WARNING, logger="Dev.SN1")
    ret = d._initBF(slots)
    if init:
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, init)
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_INIT_OBJECT, "all slots init failed", None)
    assert d.getInitStatus().RetData == init
    messages = [r.getMessage() for r in caplog.records]
    assigned = [m for m in messages if "Assign slots" in m]
    if warned:
        assert assigned == [f"[SN1] Assign slots: {warned[0]}, but only init slots: {warned[1]}"]
    else:
        assert assigned == []
    assert any("not requested" in m for m in messages) == stray


def test_bring_up_below_the_communication_state_sends_nothing(edition):
    d, sim = edition(VornetQemra)
    d._dev_state = None
    ret = d._instanceInit()
    assert ret.RetCode is RetCode.ERROR_INIT_OBJECT
    assert ret.RetMsg.endswith(" not ready, can't process init")
    assert sim.lines() == []


# ---- slot masks --------------------------------------------------------------------------


@pytest.mark.parametrize("slots, mask", [
    ([1, 2, 3, 4], 15), ([1, 3], 5), ([4], 8), ([], 0), ([0, 5, 7], 0), (["2"], 2), ([Slots.SLOT_2], 0),
    ([1.0, True, -1], 0),
    # A slot named twice is one slot: [1, 1] is not slot 2, [4, 4] no bit beyond slot 4.
    ([1, 1], 1), ([4, 4], 8), ([2, 3, 2, 3], 6),
])
def test_slot_mask(edition, slots, mask):
    d, sim = edition(VornetQemra)
    assert d._convertDictToList(slots) == mask
    assert sim.lines() == []


@pytest.mark.parametrize("call", [
    lambda d: d._convertDictToList((1, 2)),
    lambda d: d._initBF(None),
    lambda d: d._initBF((1, 2)),
    lambda d: d.setRFMode(CellRFMode.TX, (1, 2)),
    lambda d: d.getRFMode((1,)),
    lambda d: d.disableSlot(True, CellRFMode.TX, POL.HORIZON, (1,)),
    lambda d: d.setBeamAngle(0, 0, 0, CellRFMode.TX, POL.HORIZON, (1, 3)),
    lambda d: d.setFlexibleBeam(0, 0, 0, CellRFMode.TX, POL.HORIZON, ((0, 0), (1, 1))),
    lambda d: d.setAmpAttenuation(CellRFMode.TX, slots=None),
    lambda d: d.setUdAttenuation(CellRFMode.RX, slots=(1,)),
    lambda d: d.getCaliTable((1, 2)),
], ids=range(11))
def test_slots_that_are_no_list_are_refused_before_anything_is_sent(edition, call):
    d, sim = edition(VornetQemra)
    with pytest.raises(TypeError):
        call(d)
    assert sim.lines() == []
    assert d._cali_tbl == {"theta_max": 60}


# ---- RF mode per slot ----------------------------------------------------------------------


@pytest.mark.parametrize("args, line", [
    ((CellRFMode.TX,), "TDD 1,1,15"),
    ((1, [2]), "TDD 2,2,2"),
    ((CellRFMode.STANDBY, [1, 3]), "TDD 0,0,5"),
])
def test_set_rf_mode_carries_the_mode_twice_and_the_mask(edition_rig, args, line):
    rig = edition_rig()
    ret = rig.svc.setRFMode(rig.sn, *args)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert rig.sim.lines() == [line]


def test_a_refused_rf_mode_keeps_the_mode_held(edition):
    d, sim = edition(VornetQemra)
    sim.status["TDD "] = 3
    ret = d.setRFMode(CellRFMode.RX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "[SN1] Set RF mode: RX to device and return error: 3")
    assert d._rf_mode is CellRFMode.TX


@pytest.mark.parametrize("slots, reply, line, data", [
    ([1, 2, 3, 4], "1,1,2,0", "QUERY_TDD 15", {"1": 0, "2": 0, "3": 1, "4": -1}),
    ([2, 4], "2", "QUERY_TDD 10", {"2": 1, "4": 1}),  # a missing item takes the first
    ([4, 1], "2,1", "QUERY_TDD 9", {"4": 1, "1": 0}),  # by position in the caller's list
    ([1, 2, 3], "1,,2,", "QUERY_TDD 7", {"1": 0, "2": 1, "3": 0}),  # empty fields skipped
    ([1, 9], " 0 ,2", "QUERY_TDD 1", {"1": -1, "9": 1}),
])
def test_rf_mode_read_back_per_slot(edition_rig, slots, reply, line, data):
    rig = edition_rig(mode_text=reply)
    ret = rig.svc.getRFMode(rig.sn, slots)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, data)
    assert rig.sim.lines() == [line]


def test_the_slot_modes_read_back_are_logged(edition, caplog):
    d, sim = edition(VornetQemra)
    sim.mode_text = "1,,2,0"
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    caplog.clear()
    d.getRFMode()
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "Dev.SN1"] == [
        (logging.DEBUG, "[SN1] Get ICMode: 1,,2,0"), (logging.DEBUG, "[SN1] Get CellRFMode enum : [0, 1, -1]")]


def test_read_back_keeps_the_mode_list_and_the_first_mode(edition):
    d, sim = edition(VornetQemra)
    sim.mode_text = "2,1,0,1"
    d.getRFMode()
    assert (d._rf_mode_list, d._rf_mode) == ([1, 0, -1, 0], CellRFMode.RX)


@pytest.mark.parametrize("reply", ["3", "1,3"])
def test_a_sleeping_slot_is_refused_and_the_modes_kept(edition, reply):
    d, sim = edition(VornetQemra)
    sim.mode_text = "2,1"
    d.getRFMode([1, 2])
    sim.mode_text = reply
    ret = d.getRFMode()
    assert ret.RetCode is RetCode.ERROR_BF_RFMODE
    assert "SLEEP" in ret.RetMsg
    assert (d._rf_mode_list, d._rf_mode) == ([1, 0], CellRFMode.RX)


@pytest.mark.parametrize("reply", ["x", "1,x", ",", "4", "-1"])
def test_a_reply_that_gives_no_mode_raises_and_keeps_the_modes(edition, reply):
    d, sim = edition(VornetQemra)
    sim.mode_text = reply
    with pytest.raises(ValueError):
        d.getRFMode()
    assert (d._rf_mode_list, d._rf_mode) == ([], CellRFMode.TX)


def test_a_failed_read_back_is_handed_back(edition):
    d, sim = edition(VornetQemra)
    sim.inject(REFUSE)
    ret = d.getRFMode([1])
    assert ret.RetCode is not RetCode.OK
    assert d._rf_mode is CellRFMode.TX


# ---- slot disabling ----------------------------------------------------------------------------


@pytest.mark.parametrize("args, line, disabled", [
    ((True, CellRFMode.TX, POL.HORIZON), "DISable_SLOT True,0,15", {(0, s): True for s in (1, 2, 3, 4)}),
    ((False, CellRFMode.RX, POL.VERTICAL, [3]), "DISable_SLOT False,3,4", {(3, 3): False}),
    ((True, 1, 1, []), "DISable_SLOT True,2,0", {}),
    (("yes", 0, 2, [1, 2]), "DISable_SLOT True,1,3", {(1, 1): True, (1, 2): True}),
])
def test_disable_slot_lines(edition_rig, args, line, disabled):
    rig = edition_rig()
    ret = rig.svc.disableSlot(rig.sn, *args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == [line]
    assert rig.sim.disabled == disabled


@pytest.mark.parametrize("kw, code, msg", [
    ({}, RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
    ({"mode": CellRFMode.TX}, RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
    ({"mode": -1, "polar": POL.HORIZON}, RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
])
def test_disable_slot_refusals_send_nothing(edition, kw, code, msg):
    d, sim = edition(VornetQemra)
    ret = d.disableSlot(True, **kw)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert sim.lines() == []


def test_a_disable_answered_with_a_number_is_taken_a_failed_one_is_not(edition):
    d, sim = edition(VornetQemra)
    sim.status["DISable_SLOT"] = 9
    assert d.disableSlot(True, CellRFMode.TX, POL.HORIZON).RetCode is RetCode.OK
    sim.inject(REFUSE)
    ret = d.disableSlot(True, CellRFMode.TX, POL.HORIZON)
    assert ret.RetCode is RetCode.ERROR_CMD
    assert ret.RetMsg.startswith("Disable failed: ")


def test_enumerations_of_the_slots_and_operation_codes():
    assert [(n, m.value) for n, m in Slots.__members__.items()] == [
        ("NO_SET", 0), ("SLOT_1", 1), ("SLOT_2", 2), ("SLOT_3", 4), ("SLOT_4", 8), ("ALL", 15)]
    assert Slots.SLOT_1 | Slots.SLOT_2 | Slots.SLOT_3 | Slots.SLOT_4 == Slots.ALL
    assert [(m.name, m.value) for m in _OPType] == [("TX_HORIZON", 0), ("TX_VERTICAL", 1), ("RX_HORIZON", 2),
                                                   ("RX_VERTICAL", 3)]
