"""The Ostra's detected-power read-backs, its LO harmonic check and its EIRP
estimate, through the service against its simulator."""

import logging
import math

import pytest

from orvanta.VYXPublic import POLARIZATION_TYPE as POL, RetCode
from orvanta.vyxdev.DevOstra import _TMode

GUARD = "External control is enabled. Operation is not supported while external control is active."


def device_messages(caplog, level=logging.WARNING, sn="OS1"):
    """The device logger's messages at one level, its "[sn] " head removed."""
    return [r.getMessage().removeprefix(f"[{sn}] ") for r in caplog.records
            if r.name == f"Dev.{sn}" and r.levelno == level]


READS = {"ant": ("getAntEleEirpList", "GET_ANT_ELE_EIRP", "ele_power", "Antenna element"),
         "ic": ("getBficPdetList", "GET_BFIC_PDET", "ic_power", "Bfic")}


@pytest.mark.parametrize("which", ["ant", "ic"])
@pytest.mark.parametrize(
    "reply, code, data",
    [
        ("0,-10.0,-9.5,-9.0,-8.5", RetCode.OK, [-10.0, -9.5, -9.0, -8.5]),
        ("0,-10.5, -9.25", RetCode.OK, [-10.5, -9.25]),
        # Statuses other than 1, 2 and 3 are normal.
        ("4,1.5", RetCode.OK, [1.5]),
        ("9,-1", RetCode.OK, [-1.0]),
        ("1,-10.0,-9.5", RetCode.WARNING_BF_PDET_LOW, None),
        ("2,-10.0", RetCode.WARNING_BF_PDET_HIGH, None),
        ("3,-10.0", RetCode.WARNING_BF_PDET_UNKNOWN, None),
        # A flagged status does not read its values.
        ("2,not a number", RetCode.WARNING_BF_PDET_HIGH, None),
    ],
)
def test_statuses_and_values(ostra_beam_rig, caplog, which, reply, code, data):
    op, cmd, attr, head = READS[which]
    rig = ostra_beam_rig()
    getattr(rig.sim, attr)[3] = reply
    with caplog.at_level(logging.WARNING):
        ret = getattr(rig.svc, op)(rig.sn, tmode=_TMode.RX_B)
    assert (ret.RetCode, ret.RetData) == (code, data)
    assert rig.sim.lines() == [f"{cmd} 3"]
    if code is RetCode.OK:
        assert ret.RetMsg is None
    else:
        assert ret.RetMsg == f"{head} power detect status for tmode 3: {reply}"
        assert any(r.levelno == logging.WARNING and ret.RetMsg in r.getMessage() for r in caplog.records)


@pytest.mark.parametrize("which", ["ant", "ic"])
@pytest.mark.parametrize("reply", ["1", "0", "0,", "0,-1.0,x"])
def test_malformed_replies_raise(ostra_beam_rig, which, reply):
    op, cmd, attr, _ = READS[which]
    rig = ostra_beam_rig()
    getattr(rig.sim, attr)[0] = reply
    ret = getattr(rig.svc, op)(rig.sn, _TMode.TX_A)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {op}")


@pytest.mark.parametrize("which, item", [("ant", "element"), ("ic", "IC")])
def test_power_that_is_no_number_is_refused(ostra_beam_rig, which, item):
    op, cmd, attr, _ = READS[which]
    rig = ostra_beam_rig()
    getattr(rig.sim, attr)[1] = "0,-3.0,nan"
    ret = getattr(rig.svc, op)(rig.sn, _TMode.TX_B)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_STATE,
                                         f"Invalid detected power of {item} 1 for tmode 1: 0,-3.0,nan")


@pytest.mark.parametrize("which, what", [("ant", "antenna element"), ("ic", "bfic")])
def test_failed_exchange(ostra_beam_rig, which, what):
    op, cmd, _, _ = READS[which]
    rig = ostra_beam_rig()
    rig.sim.refused = {f"{cmd} 1"}
    ret = getattr(rig.svc, op)(rig.sn, _TMode.TX_B)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR, f"Failed to get {what} power detected for tmode 1 (error: {RetCode.ERROR_SEND_CMD.value})")


def test_external_control_guards_the_element_read_only(ostra_beam_rig):
    rig = ostra_beam_rig()
    rig.svc.setFastParallelMode(rig.sn, True)
    rig.sim.received.clear()
    ret = rig.svc.getAntEleEirpList(rig.sn, _TMode.TX_A)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.svc.getBficPdetList(rig.sn, _TMode.TX_A).RetCode is RetCode.OK
    assert rig.sim.lines() == ["GET_BFIC_PDET 0"]


def test_a_bare_number_is_no_path(ostra_beam_rig):
    rig = ostra_beam_rig()
    ret = rig.svc.getBficPdetList(rig.sn, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getBficPdetList")
    assert rig.sim.lines() == []


# ---- the harmonic check -------------------------------------------------------------------

@pytest.mark.parametrize(
    "lo, if_, bw, band",
    [
        # The worked example: outside LO/8, inside LO/4.
        (22000000, 6000000, 2000000, "(3480000.0, 7520000.0)"),
        (22000000, 7520000, 2000000, "(3480000.0, 7520000.0)"),
        (22000000, 7520001, 2000000, None),
        (22000000, 8979999, 2000000, None),
        (22000000, 8980000, 2000000, "(8980000.0, 13020000.0)"),
        (22000000, 22000000, 2000000, "(19980000.0, 24020000.0)"),
        # 20 MHz on each side even without bandwidth.
        (8000000, 980000, 0, "(980000.0, 1020000.0)"),
        (8000000, 979999, 0, None),
        # No width at all: only the centre itself.
        (8000000, 1000000, -20000, "(1000000.0, 1000000.0)"),
        (8000000, 1000001, -20000, None),
        (8000000, 8000000, -20001, None),
        # Several ranges hold the IF: the first, by the largest divisor.
        (100000, 30000, 0, "(-7500.0, 32500.0)"),
        (100001, 30000, 0, "(-7499.875, 32500.125)"),
        # Reals are truncated before use, and printed so.
        (22000000, 6000000.7, 2000000.9, "(3480000.0, 7520000.0)"),
    ],
)
def test_check_harmonic(ostra_beam_rig, caplog, lo, if_, bw, band):
    rig = ostra_beam_rig()
    with caplog.at_level(logging.WARNING):
        ret = rig.svc.checkHarmonic(rig.sn, lo_freq=lo, if_freq=if_, bandwidth=bw)
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == []
    if band is None:
        assert (ret.RetMsg, ret.RetData) == (None, False)
        assert device_messages(caplog) == []
    else:
        message = f"Harmonic warning <LO:{int(lo)},IF:{int(if_)}> by IF range: {band}"
        assert (ret.RetMsg, ret.RetData) == (message, True)
        assert device_messages(caplog) == [message]


def test_check_harmonic_refuses_text(ostra_beam_rig):
    rig = ostra_beam_rig()
    ret = rig.svc.checkHarmonic(rig.sn, "22000000", 6000000, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: checkHarmonic")


# ---- the EIRP estimate ----------------------------------------------------------------------

def thetaphi(az, el):
    """The direction the beam read-back turns into (az, el)."""
    a, e = math.radians(az), math.radians(el)
    theta = math.degrees(math.acos(math.cos(e) * math.cos(a)))
    phi = math.degrees(math.atan2(math.sin(e), math.cos(e) * math.sin(a))) % 360
    return theta, phi
