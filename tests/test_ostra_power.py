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
    # The guard is the first step, before the path is read (None and 7 name no path).
    for tmode in (_TMode.TX_A, 0, None, 7):
        ret = rig.svc.getAntEleEirpList(rig.sn, tmode)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.svc.getBficPdetList(rig.sn, _TMode.TX_A).RetCode is RetCode.OK
    assert rig.sim.lines() == ["GET_BFIC_PDET 0"]


# A path is what _TMode's own call makes of the value (tests/test_enum_arguments.py):
# 0 is TX_A; what names no path raises _TMode's refusal, an ERROR through the service.
@pytest.mark.parametrize("op", ["getBficPdetList", "getAntEleEirpList"])
@pytest.mark.parametrize("tmode", [None, 7, "0"])
def test_what_names_no_path_is_refused(ostra_beam_rig, op, tmode):
    rig = ostra_beam_rig()
    ret = getattr(rig.svc, op)(rig.sn, tmode)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {op}")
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


def eirp_rig(ostra_beam_rig, powers=None, beam=(0, 0), lo="21000000", path="0", **rig_kw):
    rig = ostra_beam_rig(**rig_kw)
    rig.sim.lo_freq = lo
    rig.sim.ele_power[int(path)] = "0," + ",".join(powers or ["0"] * 64)
    theta, phi = thetaphi(*beam)
    rig.sim.beam_angle[path] = f"{theta!r},{phi!r}"
    return rig


BORESIGHT = 10 * math.log10(64) + 18.06  # 64 elements of 0 dBm, array gain 18.06 dB


def test_estimate_at_boresight(ostra_beam_rig, caplog):
    rig = eirp_rig(ostra_beam_rig)
    with caplog.at_level(logging.DEBUG, logger="Dev.OS1"):
        ret = rig.svc.estimateEIRP(rig.sn, POL.POL_1)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == pytest.approx(BORESIGHT, abs=1e-12)
    assert rig.sim.lines() == ["TDD?", "GET_LO_FREQ", "GET_ANT_ELE_EIRP 0", "GET_BEAM_ANGLE 0"]
    # (The beam read-back writes its own line between them.)
    assert [m for m in device_messages(caplog, logging.DEBUG) if not m.startswith("Convert")][-3:] == [
        "Total RF output power from BFIC Pdet: 18.062 dBm",
        "Array gain: 18.060 dB, Scan loss: 0.000 dB, Total AF: 18.060 dB",
        "Estimated EIRP: 36.122 dBm",
    ]


@pytest.mark.parametrize(
    "beam, lo, loss",
    [
        ((30, 0), "21000000", -0.687),
        ((30, 0), "26999999", -0.687),
        ((30, 0), "27000000", -0.750),
        ((30, 0), "28500000", -0.812),
        # int() reads an LO reply past 64 bits: it is beyond every band threshold.
        ((30, 0), "99999999999999999999", -0.812),
        ((30, 0), "-99999999999999999999", -0.687),
        # Both rounding (ties to even) to 60 and 30: the fixed loss.
        ((60.4, 29.6), "21000000", -14.0),
        ((59.6, 30.4), "21000000", -14.0),
        # Beyond the box the direction term is below 0: the floor, -120 n.
        ((61, 30), "21000000", -132.0),
        ((61, 30), "28500000", -156.0),
    ],
)
def test_scan_loss(ostra_beam_rig, beam, lo, loss):
    rig = eirp_rig(ostra_beam_rig, beam=beam, lo=lo)
    ret = rig.svc.estimateEIRP(rig.sn, polar=0)
    assert ret.RetCode is RetCode.OK
    assert round(ret.RetData - BORESIGHT, 3) == loss


@pytest.mark.parametrize(
    "powers, output",
    [
        (["10", "10"], 10 * math.log10(20)),
        (["-inf", "-inf"], -math.inf),
    ],
)
def test_output_power(ostra_beam_rig, powers, output):
    rig = eirp_rig(ostra_beam_rig, powers=powers, path="1")
    ret = rig.svc.estimateEIRP(rig.sn, POL.POL_2)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == pytest.approx(output + 18.06) if math.isfinite(output) else ret.RetData == -math.inf
    assert rig.sim.lines()[2:] == ["GET_ANT_ELE_EIRP 1", "GET_BEAM_ANGLE 1"]


@pytest.mark.parametrize(
    "setup, result, sent",
    [
        (lambda sim: None, (RetCode.ERROR_INVALID_PARAMETER,
                            "Invalid polarization for EIRP estimation: 2. Must be POL_1 or POL_2."), 0),
        (lambda sim: setattr(sim, "ic_mode", "2"),
         (RetCode.ERROR_BF_STATE, "EIRP estimation is only applicable in TX mode, current mode: RX"), 1),
        (lambda sim: sim.refused.add("GET_LO_FREQ"),
         (RetCode.ERROR_UD_FREQ, "Failed to get LO frequency for EIRP estimation (error: RetCode.ERROR_SEND_CMD)"), 2),
        (lambda sim: setattr(sim, "lo_freq", "21000000.0"), (RetCode.ERROR, "Exception from calling: estimateEIRP"), 2),
        (lambda sim: sim.ele_power.update({0: "2,-1.0"}),
         (RetCode.WARNING_BF_PDET_HIGH, "Antenna element power detect status for tmode 0: 2,-1.0"), 3),
        (lambda sim: sim.ele_power.update({0: "0,-1.0,nan"}),
         (RetCode.ERROR_BF_STATE, "Invalid detected power of element 1 for tmode 0: 0,-1.0,nan"), 3),
        (lambda sim: sim.refused.add("GET_BEAM_ANGLE 0"), (RetCode.ERROR, "Failed to get beam angle for EIRP estimation"), 4),
        # A beam read back as no number has no scan loss (round() of NaN raises).
        (lambda sim: sim.beam_angle.update({"0": "nan,0"}), (RetCode.ERROR, "Exception from calling: estimateEIRP"), 4),
    ],
)
def test_estimate_failures(ostra_beam_rig, setup, result, sent):
    rig = eirp_rig(ostra_beam_rig)
    setup(rig.sim)
    polar = 2 if result[1].startswith("Invalid polarization") else POL.POL_1
    ret = rig.svc.estimateEIRP(rig.sn, polar)
    assert (ret.RetCode, ret.RetMsg) == result
    assert len(rig.sim.lines()) == sent


# In web mode the RF mode comes back as its map ({"mode": name}): the
# estimate reads the name from it, refuses RX and goes on in TX.
@pytest.mark.parametrize("ic_mode, result", [
    ("2", (RetCode.ERROR_BF_STATE, "EIRP estimation is only applicable in TX mode, current mode: RX")),
    ("1", (RetCode.OK, None)),
])
def test_estimate_in_web_mode(ostra_beam_rig, caplog, ic_mode, result):
    rig = eirp_rig(ostra_beam_rig, web=True)
    rig.sim.ic_mode = ic_mode
    with caplog.at_level(logging.WARNING, logger="Dev.OS1"):
        ret = rig.svc.estimateEIRP(rig.sn, POL.POL_1)
    assert (ret.RetCode, ret.RetMsg) == result
    if ret.RetCode is RetCode.OK:
        assert ret.RetData == pytest.approx(BORESIGHT, abs=1e-12)
        assert rig.sim.lines() == ["TDD?", "GET_LO_FREQ", "GET_ANT_ELE_EIRP 0", "GET_BEAM_ANGLE 0"]
    else:
        assert device_messages(caplog, logging.WARNING) == [ret.RetMsg]
        assert rig.sim.lines() == ["TDD?"]


def test_estimate_is_guarded(ostra_beam_rig):
    rig = eirp_rig(ostra_beam_rig)
    rig.svc.setFastParallelMode(rig.sn, True)
    rig.sim.received.clear()
    for polar in (POL.POL_1, 7):
        ret = rig.svc.estimateEIRP(rig.sn, polar)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.sim.lines() == []
