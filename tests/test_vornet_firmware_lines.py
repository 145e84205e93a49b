"""The firmware lines of the Vornet editions: the tile's "SETBEAM" forms, its
amplifier and converter attenuation, LO setting and external TR switching on
tile and panel, and the tile's frequency and calibration stubs."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, POLARIZATION as POL, RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.DevVornet import VornetQemra, VornetTrevik
from sim.recording_conn import RecordingConn
from sim.tcp_instrument import REFUSE, SILENCE

TX, RX, STANDBY = CellRFMode.TX, CellRFMode.RX, CellRFMode.STANDBY


class Loud(int):
    """An integer whose own text is no number: a line holds its digits."""

    def __str__(self):
        return "loud"

    __repr__ = __str__

# ---- beam lines --------------------------------------------------------------------------


@pytest.mark.parametrize("op, args, kw, line", [
    ("setBeamAngle", (3, 30, 90, TX, POL.HORIZON, [1, 3]), {}, "SETBEAM 3,30,90,0,5"),
    ("setBeamAngle", (0, 12.5, 0, RX, POL.HORIZON), {}, "SETBEAM 0,12.5,0,2,15"),
    ("setBeamAngle", (0, 30.0, -30, 1, 2, [4]), {}, "SETBEAM 0,30.0,-30,3,8"),
    ("setBeamAngle", (), {"mode": TX, "polar": POL.VERTICAL, "slots": []}, "SETBEAM 0,0,0,1,0"),
    ("setFlexibleBeam", (2, -20, 45, RX, POL.VERTICAL), {}, "SETBEAM 2,-20,45,3,0,0,15,15"),
    ("setFlexibleBeam", (2, -20, 45, TX, POL.VERTICAL, [(4, 4)]), {}, "SETBEAM 2,-20,45,1"),
    ("setFlexibleBeam", (1, 2, 3, TX, POL.HORIZON, [[1, 2], [3, 4], [5, 6]]), {}, "SETBEAM 1,2,3,0"),
    ("setFlexibleBeam", (1, 2.0, 3, TX, POL.HORIZON, [[1, 2, 9], (3.5, 4)]), {}, "SETBEAM 1,2.0,3,0,1,2,3.5,4"),
    ("_setBeamBase", (1, 2, 3, RX, POL.HORIZON, 6), {}, "SETBEAM 1,2,3,2,6"),
    ("_setBeamBase", (1, 2, 3, RX, POL.HORIZON, None), {}, "SETBEAM 1,2,3,2"),
    # Integers past 64 bits go out as their own decimal text, never dropped.
    ("_setBeamBase", (1, 2, 3, RX, POL.HORIZON, 2**63), {}, "SETBEAM 1,2,3,2,9223372036854775808"),
    ("_setBeamBase", (1, 2, 3, RX, POL.HORIZON, -2**63 - 1), {}, "SETBEAM 1,2,3,2,-9223372036854775809"),
    ("setBeamAngle", (2**70, -2**70, Loud(2**64), TX, POL.HORIZON, [1]), {},
     "SETBEAM 1180591620717411303424,-1180591620717411303424,18446744073709551616,0,1"),
    ("setFlexibleBeam", (0, 0, 0, TX, POL.HORIZON, [(2**70, 0), [1, -2**64]]), {},
     "SETBEAM 0,0,0,0,1180591620717411303424,0,1,-18446744073709551616"),
])
def test_beam_lines(edition_rig, op, args, kw, line):
    rig = edition_rig()
    ret = getattr(rig.svc, op)(rig.sn, *args, **kw)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == [line]


@pytest.mark.parametrize("kw, code, msg", [
    ({}, RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
    ({"polar": POL.HORIZON}, RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
    ({"polar": 1, "mode": -1}, RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
    # The polarisation is judged first.
    ({"polar": POL.DUAL, "mode": 7}, RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
])
@pytest.mark.parametrize("op", ["setBeamAngle", "setFlexibleBeam"])
def test_beam_refusals_send_nothing(edition, caplog, op, kw, code, msg):
    d, sim = edition(VornetQemra)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = getattr(d, op)(**kw)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert sim.lines() == []
    assert f"[SN1] {msg}" in [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize("call, error", [
    (lambda d: d.setBeamAngle(0, 0, 0, 9, POL.HORIZON), ValueError),
    (lambda d: d.setBeamAngle(0, 0, 0, TX, 0), ValueError),
    (lambda d: d.setBeamAngle("0\r\nINIT 15", 0, 0, TX, POL.HORIZON), TypeError),
    (lambda d: d.setBeamAngle(0, True, 0, TX, POL.HORIZON), TypeError),
    (lambda d: d.setBeamAngle(0, 0, float("nan"), TX, POL.HORIZON), ValueError),
    (lambda d: d.setFlexibleBeam(0, 0, 0, TX, POL.HORIZON, [(0, "1"), (2, 3)]), TypeError),
    (lambda d: d.setFlexibleBeam(0, 0, 0, TX, POL.HORIZON, [(0,), (2, 3)]), ValueError),
    (lambda d: d.setFlexibleBeam(0, 0, 0, TX, POL.HORIZON, [5, (2, 3)]), TypeError),
    # Past the digits the host writes: refused, not sent without it.
    (lambda d: d._setBeamBase(0, 0, 0, TX, POL.HORIZON, 10**5000), ValueError),
    (lambda d: d.setBeamAngle(0, 0, -10**5000, TX, POL.HORIZON), ValueError),
], ids=range(10))
def test_beam_arguments_that_are_no_numbers_are_raised_before_anything_is_sent(edition, call, error):
    d, sim = edition(VornetQemra)
    with pytest.raises(error):
        call(d)
    assert sim.lines() == []


@pytest.mark.parametrize("fault, answer, tail", [
    (None, 5, " to device and return error: 5"),
    (REFUSE, None, " to device and return error code: "),
])
def test_a_beam_the_device_does_not_take(edition, caplog, fault, answer, tail):
    d, sim = edition(VornetQemra)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    if answer is not None:
        sim.status["SETBEAM"] = answer
    if fault:
        sim.inject(fault)
    ret = d.setBeamAngle(0, 10, 20, TX, POL.HORIZON)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.startswith("[SN1] Set Beam: TX" + tail)
    assert sim.lines() == ["SETBEAM 0,10,20,0,15"]
    assert caplog.records[-1].getMessage() == ret.RetMsg


# ---- attenuation ----------------------------------------------------------------------------


@pytest.mark.parametrize("args, kw, amp", [
    ((TX, POL.HORIZON, 5, 9, [2]), {}, "2,1,9,9,9,9,5,0,0,0,0,0"),
    ((RX,), {}, "15,2,15,15,15,15,15,15,15,15,15,15"),
    ((TX, POL.VERTICAL), {"att_com": 3, "att_ele": 4}, "15,1,0,0,0,0,0,4,4,4,4,3"),
    ((1, 3, 2.0, 1, [1, 4]), {}, "9,2,1,1,1,1,2.0,1,1,1,1,2.0"),
    ((TX, POL.HORIZON, 2**64, -2**70, [1]), {}, "1,1," + "-1180591620717411303424," * 4 + "18446744073709551616,0,0,0,0,0"),
])
def test_amplifier_attenuation_lines(edition_rig, args, kw, amp):
    rig = edition_rig()
    ret = rig.svc.setAmpAttenuation(rig.sn, *args, **kw)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == ["AMP_IC_CTRL " + amp]


@pytest.mark.parametrize("args, kw, command, text", [
    ((RX,), {"ud_att_step": 7}, "RX_USER_ATT", "[15, 7]"),
    ((RX, POL.HORIZON, 0, [3]), {}, "RX_USER_ATT", "[4, 0]"),
    ((TX,), {"ud_att_step": (3, 4)}, "TX_USER_ATT", "15,3,4"),
    ((TX, POL.DUAL, [5, 6], [1]), {}, "TX_USER_ATT", "1,5,6"),
    ((RX,), {"ud_att_step": Loud(2**64)}, "RX_USER_ATT", "[15, 18446744073709551616]"),
    ((TX,), {"ud_att_step": [2**70, 1]}, "TX_USER_ATT", "15,1180591620717411303424,1"),
])
def test_converter_attenuation_texts(edition_rig, args, kw, command, text):
    rig = edition_rig()
    ret = rig.svc.setUdAttenuation(rig.sn, *args, **kw)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == [f"{command} {text}"]
    assert rig.sim.user_att == {command: text}


@pytest.mark.parametrize("call, error", [
    (lambda d: d.setUdAttenuation(TX), TypeError),  # the default 15 is one value
    (lambda d: d.setUdAttenuation(TX, ud_att_step=[1, 2, 3]), ValueError),
    (lambda d: d.setUdAttenuation(RX, ud_att_step=(1, 2)), TypeError),
    (lambda d: d.setUdAttenuation(RX, ud_att_step="7"), TypeError),
    (lambda d: d.setUdAttenuation(TX, ud_att_step=["1\r\nINIT 15", 2]), TypeError),
    (lambda d: d.setAmpAttenuation(TX, att_com="5,5"), TypeError),
    (lambda d: d.setAmpAttenuation(TX, polar=9), ValueError),
], ids=range(7))
def test_attenuation_arguments_that_do_not_fit_are_raised(edition, call, error):
    d, sim = edition(VornetQemra)
    with pytest.raises(error):
        call(d)
    assert sim.lines() == []


@pytest.mark.parametrize("op, msg", [
    ("setAmpAttenuation", "Set Amp att to device and return error code: "),
    ("setUdAttenuation", "Set UDIC att to device and return error code: "),
])
def test_attenuation_judges_the_reply_code_only(edition, op, msg):
    d, sim = edition(VornetQemra)
    assert getattr(d, op)(STANDBY).RetCode is RetCode.ERROR_BF_RFMODE
    assert sim.lines() == []
    sim.status.update({"AMP_IC_CTRL": 4, "RX_USER_ATT": 4})
    assert getattr(d, op)(RX).RetCode is RetCode.OK
    sim.inject(REFUSE)
    ret = getattr(d, op)(RX)
    assert ret.RetCode is RetCode.ERROR_CMD
    assert ret.RetMsg.startswith(msg)


# ---- LO and external TR switching, on tile and panel -------------------------------------


@pytest.mark.parametrize("cls", [VornetQemra, VornetTrevik])
@pytest.mark.parametrize("freq, arg", [(28000000, "28000000"), (28000000.7, "28000000"), (-5, "-5"), (-2.5, "-2")])
def test_lo_frequency_is_sent_as_whole_kilohertz(edition_rig, cls, freq, arg):
    rig = edition_rig(cls.__name__)
    ret = rig.svc.setLOFreq(rig.sn, freq)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == ["PLO_FREQ_CTRL " + arg]


@pytest.mark.parametrize("cls", [VornetQemra, VornetTrevik])
@pytest.mark.parametrize("fault, answer, tail", [
    (None, 5, " to device and return error: 5"),
    (REFUSE, None, " to device and return error code: "),
])
def test_lo_success_needs_an_ok_reply_of_zero(edition, cls, fault, answer, tail):
    d, sim = edition(cls)
    if answer is not None:
        sim.status["PLO_FREQ_CTRL"] = answer
    if fault:
        sim.inject(fault)
    ret = d.setLOFreq(28000000)
    assert ret.RetCode is RetCode.ERROR_UD_FREQ
    assert ret.RetMsg.startswith("[SN1] Set LO: 28000000" + tail)
    assert ret.RetData is None


@pytest.mark.parametrize("cls", [VornetQemra, VornetTrevik])
@pytest.mark.parametrize("state, enable, lines", [
    (True, True, ["QUERY_TR_Rel_STatus?"]),
    (True, False, ["QUERY_TR_Rel_STatus?", "Rel_TR 0"]),
    (False, 2, ["QUERY_TR_Rel_STatus?", "Rel_TR 1"]),
    (True, 2, ["QUERY_TR_Rel_STatus?"]),  # by its truth value
    (False, 0, ["QUERY_TR_Rel_STatus?"]),
])
def test_external_tr_switch_lines(edition_rig, cls, state, enable, lines):
    rig = edition_rig(cls.__name__)
    rig.sim.ext_tr = state
    ret = rig.svc.setFastParallelMode(rig.sn, enable)
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == lines
    assert rig.sim.ext_tr == bool(enable)
    assert rig.svc.getFastParallelMode(rig.sn).RetData is bool(enable)


@pytest.mark.parametrize("cls", [VornetQemra, VornetTrevik])
def test_a_failed_tr_query_still_sends_the_switch_and_its_answer_is_returned(edition, cls):
    d, sim = edition(cls)
    sim.ext_tr = True
    sim.status["Rel_TR"] = 6
    sim.inject(REFUSE)
    ret = d.setFastParallelMode(True)
    assert sim.lines() == ["QUERY_TR_Rel_STatus?", "Rel_TR 1"]
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 6)


# ---- frequency and calibration stubs ----------------------------------------------------------


@pytest.mark.parametrize("freq, ok", [(28, True), (28.0, True), (26.5, True), (29.5, True), (27, False),
                                      (27.0, False), (28000000, False)])
def test_operating_frequency_is_checked_against_the_list_only(edition_rig, freq, ok):
    rig = edition_rig()
    ret = rig.svc.setOperatingFreq(rig.sn, freq)
    if ok:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    else:
        assert (ret.RetCode, ret.RetMsg) == (
            RetCode.ERROR_FREQ_RANGE, f"Freq: {freq} is invalid, available frequency range is [26.5, 28, 29.5]")
    assert rig.svc.getOperatingFreq(rig.sn).RetData == 28
    assert rig.svc.getFrequencyList(rig.sn).RetData == [26.5, 28, 29.5]
    assert rig.sim.lines() == []


def test_calibration_table_grows_by_slot(edition, caplog):
    d, sim = edition(VornetQemra)
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    leaves = {"TX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]}, "RX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]}}
    assert d.getCaliTable([]).RetData == {"theta_max": 60}
    d.getCaliTable([2])
    table = d.getCaliTable([1, "A"]).RetData
    assert list(table) == ["theta_max", "2", "1", "A"]
    assert all(table[k] == leaves for k in ("1", "2", "A"))
    assert list(d.getCaliTable().RetData) == ["theta_max", "2", "1", "A", "3", "4"]
    assert (caplog.records[-1].levelno, caplog.records[-1].getMessage()) == (
        logging.DEBUG, f"[SN1] CaliTable: {d._cali_tbl}")
    # What a caller does with the result is not the device's table.
    table["theta_max"] = 0
    assert d._cali_tbl["theta_max"] == 60
    assert d._cali_tbl_L2["TX"]["HORIZON"] == []
    assert sim.lines() == []


@pytest.mark.parametrize("cls", [VornetQemra, VornetTrevik])
def test_register_read_back_answers_without_traffic(edition, cls):
    d, sim = edition(cls)
    ret = d.getOperatingConfig(CellRFMode.RX)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines() == []


# ---- an OK reply that carries no number ------------------------------------------------------
# A host's own connection may answer a command with OK and nothing else; the
# lines whose success is the number 0 take that as a failure.

# What construction reads: the firmware version, then the RF mode (the tile's per slot).
CONSTRUCTION = {VornetQemra: ["v1.2.10", "1,1,2,0"], VornetTrevik: ["v1.2.10", "0,tx"]}


def on_host_connection(cls, replies):
    """`cls` on a host's connection whose answers after construction are
    `replies` (texts, then one OK without data)."""
    conn = RecordingConn([RetType(data=text) for text in CONSTRUCTION[cls]])
    dev_type = {VornetQemra: dev.VYXDevType.DEV_VORNET_QEMRA, VornetTrevik: dev.VYXDevType.DEV_VORNET_TREVIK}[cls]
    d = cls("SN1", "127.0.0.1", dev_type.value, conn)
    conn.sent.clear()
    conn.replies = [RetType(data=text) for text in replies] + [RetType()]
    return d, conn


@pytest.mark.parametrize("cls, call, replies, lines, code, msg", [
    (VornetQemra, lambda d: d.setBeamAngle(0, 10, 20, TX, POL.HORIZON), [], ["SETBEAM 0,10,20,0,15"],
     RetCode.ERROR_BF_BEAM, "[SN1] Set Beam: TX to device and return error code: OK"),
    (VornetQemra, lambda d: d.setFlexibleBeam(1, 2, 3, RX, POL.VERTICAL), [], ["SETBEAM 1,2,3,3,0,0,15,15"],
     RetCode.ERROR_BF_BEAM, "[SN1] Set Beam: RX to device and return error code: OK"),
    (VornetQemra, lambda d: d.setLOFreq(28000000), [], ["PLO_FREQ_CTRL 28000000"],
     RetCode.ERROR_UD_FREQ, "[SN1] Set LO: 28000000 to device and return error code: OK"),
    (VornetTrevik, lambda d: d.setLOFreq(-5.5), [], ["PLO_FREQ_CTRL -5"],
     RetCode.ERROR_UD_FREQ, "[SN1] Set LO: -5 to device and return error code: OK"),
    (VornetTrevik, lambda d: d.setBeamAngle(10, 30, 0, POL.HORIZON), ["0,rx"], ["QUERY_TDD", "SETBEAM 10,30,180,2"],
     RetCode.ERROR_BF_BEAM, "[SN1] Set Beam: RX to device and return error code: OK"),
    (VornetTrevik, lambda d: d.switchChannel(), [], ["SWITCH_TR_POLAR_CHS 1,2,0"],
     RetCode.ERROR_CMD, "[SN1] Set all channel: TX to device and return error code: OK"),
], ids=["tile beam", "tile window", "tile LO", "panel LO", "panel beam", "panel channels"])
def test_an_ok_reply_without_a_number_is_a_failure(caplog, cls, call, replies, lines, code, msg):
    d, conn = on_host_connection(cls, replies)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = call(d)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (code, msg, None)
    assert [sent.rstrip("\r\n") for sent in conn.lines] == lines
    assert (caplog.records[-1].levelno, caplog.records[-1].getMessage()) == (logging.ERROR, msg)


@pytest.mark.parametrize("cls, call, line", [
    (VornetQemra, lambda d: d.setAmpAttenuation(RX), "AMP_IC_CTRL 15,2,15,15,15,15,15,15,15,15,15,15"),
    (VornetQemra, lambda d: d.disableSlot(True, TX, POL.HORIZON), "DISable_SLOT True,0,15"),
    # The power-IC test hands its reply back as it came.
    (VornetTrevik, lambda d: d.setPwrIC(3), "TEST_PWRIC_ALL 3,0"),
], ids=["amplifier", "slots", "power IC"])
def test_an_ok_reply_without_a_number_passes_where_the_code_alone_counts(cls, call, line):
    d, conn = on_host_connection(cls, [])
    ret = call(d)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert [sent.rstrip("\r\n") for sent in conn.lines] == [line]
