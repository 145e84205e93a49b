"""The Ostra's beam commands through the service against its simulator: the
"SETBEAM" fields in the order of the firmware with the beamformer gain split
over its two stages, the theta/phi and azimuth/elevation checks, and the
public setBeamAngle with the converter taking the gain first and the
synthesis offsets of the second beam."""

import logging
import math

import pytest

from orvanta.VYXPublic import AzElAngle, CellRFMode, POLARIZATION_TYPE as POL, RetCode, ThetaPhiAngle
from orvanta.vyxdev.DevOstra import _TMode

GUARD = "External control is enabled. Operation is not supported while external control is active."


def beam_lines(sim):
    return [line for line in sim.lines() if line.startswith("SETBEAM")]


@pytest.mark.parametrize(
    "fw, args, line",
    [
        # The documented example in both orders, then the stage split of the gain.
        ("1.0.0.3", (_TMode.TX_B, 30, 60, 7.5, 90), "SETBEAM 3,8,30,60,1,90"),
        ("1.0.0.2", (_TMode.TX_B, 30, 60, 7.5, 90), "SETBEAM 1,3,8,30,60,90"),
        ("1.0.0.4", (_TMode.RX_A, 0, 0, 0, 0), "SETBEAM 13,13,0,0,2,0"),
        ("1.0.0.3", (_TMode.TX_A, 10, 20, 5, 0), "SETBEAM 3,13,10,20,0,0"),
        ("1.0.0.3", (_TMode.TX_A, 10, 20, 10, 0), "SETBEAM 3,3,10,20,0,0"),
        # 0.25 dB is half a step (to the even 0), 0.75 dB one and a half (to 2).
        ("1.0.0.3", (_TMode.TX_A, 10, 20, 0.25, 0), "SETBEAM 13,13,10,20,0,0"),
        ("1.0.0.3", (_TMode.TX_A, 10, 20, 0.75, 0), "SETBEAM 11,13,10,20,0,0"),
        ("1.0.0.3", (_TMode.TX_A, 10, 20, 3.25, 0), "SETBEAM 7,13,10,20,0,0"),
        # A negative gain is no refusal: its steps fall to the common stage.
        ("1.0.0.3", (_TMode.TX_A, 10, 20, -1, 0), "SETBEAM 15,13,10,20,0,0"),
        # phi modulo 360; theta truncated; no offset sends 0.
        ("1.0.0.3", (_TMode.RX_B, 20, -90, 0, 0), "SETBEAM 13,13,20,270,3,0"),
        ("1.0.0.3", (_TMode.RX_B, 20, 360, 0, 0), "SETBEAM 13,13,20,0,3,0"),
        ("1.0.0.3", (_TMode.RX_B, 30.9, 359, 0, None), "SETBEAM 13,13,30,359,3,0"),
        # theta equal to the limit at that phi (60 at phi 0, 30 at phi 90).
        ("1.0.0.3", (_TMode.TX_A, 60, 0, 0, 0), "SETBEAM 13,13,60,0,0,0"),
        ("1.0.0.3", (_TMode.TX_A, 30, 90, 0, 0), "SETBEAM 13,13,30,90,0,0"),
    ],
)
def test_theta_phi_beam_fields(ostra_beam_rig, fw, args, line):
    rig = ostra_beam_rig(fw_version=fw)
    tmode, theta, phi, gain, offset = args
    ret = rig.svc._setThetaPhiBeam(rig.sn, tmode=tmode, theta=theta, phi=phi, gain_db=gain, offset=offset)
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == [line]


@pytest.mark.parametrize(
    "args, message",
    [
        ((61, 0, 0), "Invalid theta angle: 61 (max theta=60.0 at phi=0)"),
        ((31, 90, 0), "Invalid theta angle: 31 (max theta=30.0 at phi=90)"),
        ((-1, -90, 0), "Invalid theta angle: -1 (max theta=30.0 at phi=270)"),
        ((10, 0, 10.5), "Invalid gain setting: 10.5 dB (max dB: 10)"),
        # The angle is looked at before the gain.
        ((61, 0, 10.5), "Invalid theta angle: 61 (max theta=60.0 at phi=0)"),
        # A gain with no number is refused, not sent as a step.
        ((10, 0, math.nan), "Invalid gain setting: nan dB (max dB: 10)"),
    ],
)
def test_theta_phi_refusals_send_nothing(ostra_beam_rig, caplog, args, message):
    rig = ostra_beam_rig()
    theta, phi, gain = args
    with caplog.at_level(logging.ERROR):
        ret = rig.svc._setThetaPhiBeam(rig.sn, _TMode.TX_A, theta, phi, gain, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert rig.sim.lines() == []
    assert message in [r.getMessage().split("] ", 1)[-1] for r in caplog.records if r.levelno == logging.ERROR]


@pytest.mark.parametrize(
    "az, el, gain, result",
    [
        (30, 0, 5, ("SETBEAM 3,13,30,0,0,0", "to theta=30.00, phi=0.00")),
        (60, 0, 0, ("SETBEAM 13,13,60,0,0,0", "to theta=60.00, phi=0.00")),
        (-60, 0, 0, ("SETBEAM 13,13,60,180,0,0", "to theta=60.00, phi=180.00")),
        (0, -30, 0, ("SETBEAM 13,13,30,270,0,0", "to theta=30.00, phi=270.00")),
        (60.5, 0, 0, (RetCode.ERROR_BF_BEAM, "Invalid angles: az=60.5, el=0.0 (max az=60, max el=30)")),
        (0, -30.25, 0, (RetCode.ERROR_BF_BEAM, "Invalid angles: az=0.0, el=-30.25 (max az=60, max el=30)")),
        # The conversion is logged before the gain is looked at.
        (30, 0, 11, (RetCode.ERROR_BF_BEAM, "Invalid gain setting: 11.0 dB (max dB: 10)")),
    ],
)
def test_az_el_beam(ostra_beam_rig, caplog, az, el, gain, result):
    rig = ostra_beam_rig()
    with caplog.at_level(logging.INFO):
        ret = rig.svc._setAzElBeam(rig.sn, tmode=_TMode.TX_A, azimuth=az, elevation=el, gain_db=gain, offset=0)
    converted = [r.getMessage() for r in caplog.records if "Convert azimuth=" in r.getMessage()]
    if isinstance(result[0], str):
        line, tail = result
        assert ret.RetCode is RetCode.OK
        assert rig.sim.lines() == [line]
        assert converted == [f"[OS1] Convert azimuth={az:.2f}, elevation={el:.2f} {tail}"]
    else:
        assert (ret.RetCode, ret.RetMsg) == result
        assert rig.sim.lines() == []
        assert len(converted) == (result[1].startswith("Invalid gain"))


def test_refused_beam_is_logged_and_returned_unchanged(ostra_beam_rig, caplog):
    rig = ostra_beam_rig()
    rig.sim.refused = {"SETBEAM 11,13,30,60,1,90"}
    with caplog.at_level(logging.ERROR):
        ret = rig.svc._setThetaPhiBeam(rig.sn, _TMode.TX_B, 30, 60, 1, 90)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert any("Failed to set beam: theta=30, phi=60 gain_db=1.0 (error: %d)" % RetCode.ERROR_SEND_CMD.value
               in r.getMessage() for r in caplog.records)


# ---- setBeamAngle ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "gain, att, codes",
    [
        (0, 200, "13,13"),
        (30, 80, "13,13"),
        (30.5, 80, "12,13"),
        (35, 80, "3,13"),
        (40, 80, "3,3"),
        (12.125, 152, "13,13"),
    ],
)
def test_gain_split_converter_first(ostra_beam_rig, gain, att, codes):
    rig = ostra_beam_rig()
    ret = rig.svc.setBeamAngle(rig.sn, polar=POL.POL_2, rf_mode=CellRFMode.TX, angle=ThetaPhiAngle(30, 60), gain_db=gain)
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == [f"SET_UDIC_ATT 1,{att}", f"SETBEAM {codes},30,60,1,0"]


@pytest.mark.parametrize("polar, offset", [(POL.POL_H, 0), (POL.POL_V, 180), (POL.POL_RC, 90), (POL.POL_LC, 270)])
@pytest.mark.parametrize("mode, paths", [(CellRFMode.TX, (0, 1)), (CellRFMode.RX, (2, 3))])
def test_synthesised_polarisation_sends_two_beams(ostra_beam_rig, polar, offset, mode, paths):
    rig = ostra_beam_rig()
    ret = rig.svc.setBeamAngle(rig.sn, polar, mode, ThetaPhiAngle(theta=30, phi=60), 35)
    assert ret.RetCode is RetCode.OK
    a, b = paths
    assert rig.sim.lines() == [f"SET_UDIC_ATT {a},80", f"SET_UDIC_ATT {b},80",
                               f"SETBEAM 3,13,30,60,{a},0", f"SETBEAM 3,13,30,60,{b},{offset}"]
    assert rig.sim.beams[b] == {"common": 3, "element": 13, "theta": 30, "phi": 60, "offset": offset}


def test_az_el_direction_and_default_gain(ostra_beam_rig):
    rig = ostra_beam_rig()
    ret = rig.svc.setBeamAngle(rig.sn, POL.POL_1, CellRFMode.RX, AzElAngle(30, 0))
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == ["SET_UDIC_ATT 2,200", "SETBEAM 13,13,30,0,2,0"]


@pytest.mark.parametrize(
    "args, message",
    [
        ((POL.POL_1, CellRFMode.TX, (30, 60), 1), "Invalid angle type: <class 'tuple'>. Must be AzElAngle or ThetaPhiAngle."),
        # The direction's type is looked at before the polarisation and mode.
        ((9, 5, 1, 1), "Invalid angle type: <class 'int'>. Must be AzElAngle or ThetaPhiAngle."),
        ((6, CellRFMode.TX, ThetaPhiAngle(0, 0), 1),
         "Invalid polarization value: 6. Valid values: POL.POL_1 (0), POL.POL_2 (1), POL.POL_H (2), POL.POL_V (3), "
         "POL.POL_RC (4), POL.POL_LC (5)"),
        ((-1, CellRFMode.TX, ThetaPhiAngle(0, 0), 1), "Invalid polarization value: -1. Valid values: POL.POL_1 (0), "
         "POL.POL_2 (1), POL.POL_H (2), POL.POL_V (3), POL.POL_RC (4), POL.POL_LC (5)"),
        ((POL.POL_1, 2, ThetaPhiAngle(0, 0), 1), "Invalid RF mode value: 2. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"),
        ((POL.POL_1, -1, ThetaPhiAngle(0, 0), 1), "Invalid RF mode value: -1. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"),
        ((POL.POL_1, CellRFMode.TX, ThetaPhiAngle(0, 0), -1), "Invalid gain setting: -1.0 dB. Valid range: 0-40 dB"),
        ((POL.POL_1, CellRFMode.TX, ThetaPhiAngle(0, 0), 40.1), "Invalid gain setting: 40.1 dB. Valid range: 0-40 dB"),
        ((POL.POL_1, CellRFMode.TX, ThetaPhiAngle(0, 0), math.nan), "Invalid gain setting: nan dB. Valid range: 0-40 dB"),
    ],
)
def test_set_beam_angle_refusals_send_nothing(ostra_beam_rig, args, message):
    rig = ostra_beam_rig()
    ret = rig.svc.setBeamAngle(rig.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert rig.sim.lines() == []


def test_failures_stop_the_sequence(ostra_beam_rig):
    rig = ostra_beam_rig()
    # The first converter gain refused: nothing after it.
    rig.sim.refused = {"SET_UDIC_ATT 0,80"}
    ret = rig.svc.setBeamAngle(rig.sn, POL.POL_V, CellRFMode.TX, ThetaPhiAngle(30, 60), 35)
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Failed to set UD gain: 30.0 dB")
    assert rig.sim.lines() == ["SET_UDIC_ATT 0,80"]
    # The first beam refused by the device's range: both gains stay set, no second beam.
    rig.sim.refused = set()
    rig.sim.received.clear()
    ret = rig.svc.setBeamAngle(rig.sn, POL.POL_V, CellRFMode.TX, ThetaPhiAngle(45, 90), 35)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Invalid theta angle: 45 (max theta=30.0 at phi=90)")
    assert rig.sim.lines() == ["SET_UDIC_ATT 0,80", "SET_UDIC_ATT 1,80"]


def test_guard_comes_before_every_check(ostra_beam_rig, caplog):
    rig = ostra_beam_rig()
    assert rig.svc.setFastParallelMode(rig.sn, True).RetCode is RetCode.OK
    rig.sim.received.clear()
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setBeamAngle(rig.sn, 9, 9, "no angle", 99)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.sim.lines() == []
