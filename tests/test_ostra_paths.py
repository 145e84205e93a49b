"""Ostra: the RF mode ("TDD n" / "TDD?"), the converter gain of one path, the
beam angle read-back and the beamformer-IC enable, with the external-control
guard, through the service against the simulated Ostra: exact lines and
messages, the order of the checks, both integer rules (declared integers
truncated with text refused; polarisation and direction taken as int()
takes them), web-mode results."""

import logging
import math

import pytest

from orvanta.VYXPublic import AzElAngle, CellRFMode, RetCode
from orvanta.VYXPublic import POLARIZATION_TYPE as POL
from orvanta.VYXUtils import RetType

REFUSED = "RetCode.ERROR_SEND_CMD"
GUARD = "External control is enabled. Operation is not supported while external control is active."
POL_VALID = ". Valid values: POL.POL_1 (0), POL.POL_2 (1)"
RF_VALID = ". Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"


def errors(caplog, sn="OS1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == logging.ERROR]


def exception_of(name):
    return (RetCode.ERROR, f"Exception from calling: {name}")


@pytest.fixture
def ostra(ostra_rig):
    rig = ostra_rig()
    rig.sim.received.clear()
    return rig


# ---- RF mode ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mode, line",
    [(CellRFMode.STANDBY, "TDD 0"), (0, "TDD 1"), (1, "TDD 2"), (CellRFMode.RX, "TDD 2"), (1.9, "TDD 2"), (-1, "TDD 0")],
)
def test_set_rf_mode(ostra, mode, line):
    ret = ostra.svc.setRFMode(ostra.sn, mode)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
    assert ostra.sim.lines() == [line]


@pytest.mark.parametrize(
    "mode, result",
    [
        (2, (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: 2.")),
        (-2, (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: -2.")),
        ("1", exception_of("setRFMode")),  # a declared integer: text is refused
    ],
)
def test_set_rf_mode_refusals(ostra, mode, result):
    assert (ostra.svc.setRFMode(ostra.sn, mode).RetCode, ostra.svc.setRFMode(ostra.sn, mode).RetMsg) == result
    assert ostra.sim.lines() == []


def test_refused_tdd_comes_back_as_the_exchange_gave_it(ostra, caplog):
    ostra.sim.refused.add("TDD 2")
    ret = ostra.svc.setRFMode(ostra.sn, CellRFMode.RX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "Wrong response(0xFF), please check cmd:TDD 2 is valid or not")
    assert errors(caplog)[-1] == f"[OS1] Failed to set RF mode: RX (error: {RetCode.ERROR_SEND_CMD.value})"


@pytest.mark.parametrize(
    "reply, local, web",
    [
        ("2", CellRFMode.RX, {"mode": "RX"}),
        ("1", CellRFMode.TX, {"mode": "TX"}),
        ("0", CellRFMode.STANDBY, {"mode": "STANDBY"}),
        (" 2 ", CellRFMode.RX, {"mode": "RX"}),
        ("3", "3", None),  # SLEEP has no RF mode
        ("7", "7", None),
        ("abc", "abc", None),
    ],
)
@pytest.mark.parametrize("in_web", [False, True], ids=["local", "web"])
def test_get_rf_mode(ostra_rig, caplog, reply, local, web, in_web):
    rig = ostra_rig(web=in_web)
    rig.sim.ic_mode = reply
    ret = rig.svc.getRFMode(rig.sn)
    if isinstance(local, str):
        message = "Unknown RF mode value from device: " + reply.strip()
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_STATE, message, None)
        assert errors(caplog)[-1] == f"[OS1] {message}"
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, web if in_web else local)


def test_get_rf_mode_empty_reply_and_failed_read(ostra_rig):
    rig = ostra_rig(web=True)
    rig.host.replies.append(RetType(RetCode.OK, None, ""))
    ret = rig.svc.getRFMode(rig.sn)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_STATE, "Unknown RF mode value from device: ")
    failed = RetType(RetCode.ERROR_SEND_CMD_TIMEOUT, "no answer")
    rig.host.replies.append(failed)
    ret = rig.svc.getRFMode(rig.sn)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD_TIMEOUT, "no answer", None)


# ---- converter gain ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "polar, rf_mode, gain, line",
    [
        (POL.POL_1, CellRFMode.TX, 20, "SET_UDIC_ATT 0,120"),
        (1, 1, 0, "SET_UDIC_ATT 3,200"),
        (0, 1, 30, "SET_UDIC_ATT 2,80"),
        # int() of text digits and of a real
        ("1", "0", 15.3, "SET_UDIC_ATT 1,139"),
        (1.9, 0.2, 0.1, "SET_UDIC_ATT 1,200"),
        # ties to even
        (0, 0, 0.125, "SET_UDIC_ATT 0,200"),
        (0, 0, 0.375, "SET_UDIC_ATT 0,198"),
        (0, 0, 0.625, "SET_UDIC_ATT 0,198"),
        (0, 0, 12.125, "SET_UDIC_ATT 0,152"),
        (0, 0, 12.375, "SET_UDIC_ATT 0,150"),
        (0, 0, 29.875, "SET_UDIC_ATT 0,80"),
    ],
)
def test_set_ud_gain(ostra, polar, rf_mode, gain, line):
    ret = ostra.svc.setUdGain(ostra.sn, polar=polar, rf_mode=rf_mode, gain_db=gain)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
    assert ostra.sim.lines() == [line]


@pytest.mark.parametrize(
    "polar, rf_mode, gain, result",
    [
        (POL.POL_H, CellRFMode.TX, 10,
         (RetCode.ERROR_INVALID_PARAMETER, "Invalid polarization value: POLARIZATION_TYPE.POL_H" + POL_VALID)),
        (0, CellRFMode.STANDBY, 10,
         (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: CellRFMode.STANDBY" + RF_VALID)),
        (0, -1, 10, (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: -1" + RF_VALID)),
        (0, 0, -0.1, (RetCode.ERROR_INVALID_PARAMETER, "Invalid TX gain: -0.1 dB. Valid range: 0-30 dB")),
        (0, 1, 30.1, (RetCode.ERROR_INVALID_PARAMETER, "Invalid TX gain: 30.1 dB. Valid range: 0-30 dB")),
        (0, 1, 30.5, (RetCode.ERROR_INVALID_PARAMETER, "Invalid TX gain: 30.5 dB. Valid range: 0-30 dB")),
        (0, 0, math.nan, (RetCode.ERROR_INVALID_PARAMETER, "Invalid TX gain: nan dB. Valid range: 0-30 dB")),
        (0, 0, math.inf, (RetCode.ERROR_INVALID_PARAMETER, "Invalid TX gain: inf dB. Valid range: 0-30 dB")),
        # the polarisation is checked first, then the direction, then the gain
        (4, -1, 99, (RetCode.ERROR_INVALID_PARAMETER, "Invalid polarization value: 4" + POL_VALID)),
        (0, 5, 99, (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: 5" + RF_VALID)),
        # no integer: int()'s error, even with a bad polarisation before it
        ("x", 0, 5, exception_of("setUdGain")),
        (4, None, 5, exception_of("setUdGain")),
        (0, 0, "5", exception_of("setUdGain")),
    ],
)
def test_set_ud_gain_refusals(ostra, caplog, polar, rf_mode, gain, result):
    ret = ostra.svc.setUdGain(ostra.sn, polar, rf_mode, gain)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*result, None)
    assert ostra.sim.lines() == []
    if result[0] is RetCode.ERROR_INVALID_PARAMETER:
        assert errors(caplog) == [f"[OS1] {result[1]}"]


def test_failed_ud_gain_exchange(ostra, caplog):
    ostra.sim.refused.add("SET_UDIC_ATT 0,120")
    ret = ostra.svc.setUdGain(ostra.sn, 0, 0, 20)
    message = f"Failed to set UD gain: 20.0 dB (error: {REFUSED})"
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, message, None)
    assert errors(caplog)[-1] == f"[OS1] {message}"


# ---- beam angle read-back -----------------------------------------------------------------------


def magnitudes(device, theta, phi):
    az, el = device._convert_thetaphi_to_azel(theta, phi)
    return AzElAngle(abs(az), abs(el))


@pytest.mark.parametrize(
    "polar, rf_mode, path, reply, theta_phi",
    [
        (POL.POL_2, CellRFMode.TX, "1", "10,45", (10.0, 45.0)),
        (0, 1, "2", " 30.5 , 180 ", (30.5, 180.0)),
        ("1", 1, "3", "20,200", (20.0, 200.0)),  # a conversion giving negative angles
        (0, 0, "0", "0,0", (0.0, 0.0)),
    ],
)
@pytest.mark.parametrize("web", [False, True], ids=["local", "web"])
def test_beam_angle(ostra_rig, polar, rf_mode, path, reply, theta_phi, web):
    rig = ostra_rig(web=web)
    rig.sim.beam_angle[path] = reply
    rig.sim.received.clear()
    ret = rig.svc.getBeamAngle(rig.sn, polar, rf_mode)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert type(ret.RetData) is AzElAngle
    assert ret.RetData == magnitudes(rig.device(), *theta_phi)
    assert min(ret.RetData) >= 0
    assert rig.sim.lines()[0] == f"GET_BEAM_ANGLE {path}"


def test_beam_angle_signs_are_dropped(ostra_rig):
    rig = ostra_rig()
    az, el = rig.device()._convert_thetaphi_to_azel(20.0, 200.0)
    assert az < 0 and el < 0  # the case above reads them back as magnitudes


# (An infinite field has no sine: the conversion refuses it, as the host's math does.)
@pytest.mark.parametrize("reply", ["30", "1,2,3", "a,b", "30;180", ",", "1,2,", "1e400,0", "10,-inf"])
def test_beam_angle_unreadable_replies(ostra, reply):
    ostra.sim.beam_angle["0"] = reply
    ret = ostra.svc.getBeamAngle(ostra.sn, 0, 0)
    assert (ret.RetCode, ret.RetMsg) == exception_of("getBeamAngle")


@pytest.mark.parametrize("reply", ["", 5])
def test_beam_angle_unreadable_host_answers(ostra_rig, reply):
    rig = ostra_rig(web=True)
    rig.host.replies.append(RetType(RetCode.OK, None, reply))
    assert (rig.svc.getBeamAngle(rig.sn, 0, 0).RetMsg) == "Exception from calling: getBeamAngle"


@pytest.mark.parametrize("polar, rf_mode", [(POL.POL_H, 0), (0, CellRFMode.STANDBY), (2, 1), ("x", 0)])
def test_beam_angle_pair_without_path_sends_nothing(ostra, polar, rf_mode):
    ret = ostra.svc.getBeamAngle(ostra.sn, polar, rf_mode)
    assert (ret.RetCode, ret.RetMsg) == exception_of("getBeamAngle")
    assert ostra.sim.lines() == []


def test_failed_beam_angle_read(ostra, caplog):
    ostra.sim.refused.add("GET_BEAM_ANGLE 1")
    ret = ostra.svc.getBeamAngle(ostra.sn, 1, 0)
    message = f"Failed to get beam angle for polar 1 and rf_mode 0 (error: {REFUSED})"
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_PHASE, message, None)
    assert errors(caplog)[-1] == f"[OS1] {message}"
    ostra.sim.refused.add("GET_BEAM_ANGLE 0")
    ret = ostra.svc.getBeamAngle(ostra.sn, POL.POL_1, CellRFMode.TX)
    assert ret.RetMsg == f"Failed to get beam angle for polar POLARIZATION_TYPE.POL_1 and rf_mode CellRFMode.TX (error: {REFUSED})"


# ---- beamformer-IC enable -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "polar, rf_mode, enable, line",
    [
        (POL.POL_1, CellRFMode.TX, True, "SET_BEAM_ENABLE 0,1"),
        (1, 1, False, "SET_BEAM_ENABLE 3,0"),
        (POL.POL_2, CellRFMode.TX, True, "SET_BEAM_ENABLE 1,1"),
        (0, 1, 5, "SET_BEAM_ENABLE 2,1"),
        (0, 1, "on", "SET_BEAM_ENABLE 2,1"),
        (0, 1, 0, "SET_BEAM_ENABLE 2,0"),
        (0, 1, None, "SET_BEAM_ENABLE 2,0"),
        (0, 1, "", "SET_BEAM_ENABLE 2,0"),
        ("1", 0, True, "SET_BEAM_ENABLE 1,1"),
        (1.9, 0.5, True, "SET_BEAM_ENABLE 1,1"),
    ],
)
def test_beam_enable(ostra, polar, rf_mode, enable, line):
    ret = ostra.svc.setAllBficEnable(ostra.sn, polar, rf_mode, enable)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
    assert ostra.sim.lines() == [line]


@pytest.mark.parametrize(
    "polar, rf_mode, result",
    [
        (2, 0, (RetCode.ERROR_INVALID_PARAMETER, "Invalid polarization value: 2" + POL_VALID)),
        (0, -1, (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: -1" + RF_VALID)),
        (5, 7, (RetCode.ERROR_INVALID_PARAMETER, "Invalid polarization value: 5" + POL_VALID)),
        (None, 0, exception_of("setAllBficEnable")),
        (3, "rx", exception_of("setAllBficEnable")),
    ],
)
def test_beam_enable_refusals(ostra, polar, rf_mode, result):
    ret = ostra.svc.setAllBficEnable(ostra.sn, polar, rf_mode, True)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*result, None)
    assert ostra.sim.lines() == []


def test_refused_beam_enable_is_the_connections_result(ostra, caplog):
    ostra.sim.refused.add("SET_BEAM_ENABLE 3,0")
    ret = ostra.svc.setAllBficEnable(ostra.sn, 1, 1, False)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD,
                                         "Wrong response(0xFF), please check cmd:SET_BEAM_ENABLE 3,0 is valid or not")
    assert errors(caplog)[-1] == f"[OS1] Failed to set all BFIC beams enable: False (error: {RetCode.ERROR_SEND_CMD.value})"


# ---- the external-control guard ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "op, args",
    [
        ("getBeamAngle", (0, 0)),
        ("getBeamAngle", (2, -1)),  # no path: still the guard's answer
        ("getBeamAngle", ("x", None)),  # no integer: still the guard's answer
        ("setAllBficEnable", (0, 0, True)),
        ("setAllBficEnable", (7, 7, True)),
        ("setAllBficEnable", (None, "x", False)),
    ],
)
def test_guard_refuses_before_the_arguments_are_read(ostra, caplog, op, args):
    assert ostra.svc.setFastParallelMode(ostra.sn, True).RetCode is RetCode.OK
    ostra.sim.received.clear()
    caplog.clear()
    ret = getattr(ostra.svc, op)(ostra.sn, *args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD, None)
    assert ostra.sim.lines() == []
    assert errors(caplog) == [f"[OS1] {GUARD}"]


def test_guard_follows_the_fast_parallel_mode(ostra):
    assert ostra.svc._validate_not_external_control(ostra.sn).RetCode is RetCode.OK
    ostra.svc.setFastParallelMode(ostra.sn, True)
    refused = ostra.svc._validate_not_external_control(ostra.sn)
    assert (refused.RetCode, refused.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    # Not guarded: the RF mode, the converter gain.
    assert ostra.svc.setRFMode(ostra.sn, 0).RetCode is RetCode.OK
    assert ostra.svc.getRFMode(ostra.sn).RetCode is RetCode.OK
    assert ostra.svc.setUdGain(ostra.sn, 0, 0, 1).RetCode is RetCode.OK
    # A refused switch leaves the flag; an accepted one clears it.
    ostra.sim.refused.add("ExtCtrl_EN 0,1")
    assert ostra.svc.setFastParallelMode(ostra.sn, False, 1).RetCode is not RetCode.OK
    assert ostra.svc.getBeamAngle(ostra.sn, 0, 0).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert ostra.svc.setFastParallelMode(ostra.sn, False).RetCode is RetCode.OK
    ostra.sim.received.clear()
    assert ostra.svc.getBeamAngle(ostra.sn, 0, 0).RetCode is RetCode.OK
    assert ostra.svc.setAllBficEnable(ostra.sn, 0, 0, True).RetCode is RetCode.OK
    assert ostra.sim.lines() == ["GET_BEAM_ANGLE 0", "SET_BEAM_ENABLE 0,1"]


def test_external_control_flag_is_the_controllers(ostra):
    d = ostra.device()
    assert d.external_control_enabled is False
    assert d.setFastParallelMode(True).RetCode is RetCode.OK
    assert d.external_control_enabled is True
    assert d.getBeamAngle(0, 0).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    d.external_control_enabled = False
    assert d.getBeamAngle(0, 0).RetCode is RetCode.OK
    d.external_control_enabled = True
    assert d._validate_not_external_control().RetMsg == GUARD


# ---- results in their JSON form ------------------------------------------------------------

# The JSON form of a result is what json.dumps writes for its fields: a
# named tuple (the beam angle's AzElAngle) as a list, an integer member as
# its number, a map of tuples as a map of lists; a member of a plain
# enumeration (the system status) is refused by both.
@pytest.mark.parametrize("call", [
    lambda s, sn: s.getBeamAngle(sn, POL.POL_1, CellRFMode.TX),
    lambda s, sn: s.getSysStatus(sn),
    lambda s, sn: s.getLoStatus(sn),
    lambda s, sn: s.getRefSource(sn),
    lambda s, sn: s.getRFMode(sn),
    lambda s, sn: s.getUdRange(sn),
    lambda s, sn: s.checkHarmonic(sn, 20000000, 5000000, 100000),
], ids=["getBeamAngle", "getSysStatus", "getLoStatus", "getRefSource", "getRFMode", "getUdRange", "checkHarmonic"])
def test_json_form_is_what_json_dumps_writes(ostra, call):
    import json

    rig = ostra
    rig.sim.beam_angle["0"] = "10.5,-20"
    ret = call(rig.svc, rig.sn)
    fields = {"RetCode": ret.RetCode.value}
    if ret.RetMsg is not None:
        fields["RetMsg"] = ret.RetMsg
    fields["RetData"] = ret.RetData
    try:
        expected = json.dumps(fields)
    except TypeError as e:
        with pytest.raises(TypeError, match=str(e)):
            ret.toJson()
    else:
        assert ret.toJson() == expected
