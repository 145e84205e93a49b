"""The converter's frequency plan: the equation, the harmonic windows at
their bounds, the LO in Hz on the wire and the firmware status, through the
service against the converter simulator."""

import logging
import math

import pytest

from orvanta.VYXPublic import RetCode
from sim.converter_core_fixtures import sim, svc, ud  # noqa: F401 (fixtures)

SN = "UDC-1"
HARMONIC_28G = "Harmonic warning <LO:28000000,IF:{if_}> by IF range: (3380000.0, 3620000.0)"




@pytest.mark.parametrize(
    "args, code, msg, line",
    [
        # RF = LO + IF; the LO / 8 window (3.13 to 3.37 GHz) misses.
        ((26000000, 29000000, 3000000), RetCode.OK, None, "SET_LO_FREQ 26000000000"),
        # RF = LO - IF.
        ((30000000, 27000000, 3000000), RetCode.OK, None, "SET_LO_FREQ 30000000000"),
        ((28000000, 31500000, 3500000), RetCode.WARNING_HARMONIC, HARMONIC_28G.format(if_=3500000),
         "SET_LO_FREQ 28000000000"),
        # The window's upper end is in it; 1 kHz above lies in none.
        ((28000000, 31620000, 3620000), RetCode.WARNING_HARMONIC, HARMONIC_28G.format(if_=3620000),
         "SET_LO_FREQ 28000000000"),
        ((28000000, 31620001, 3620001), RetCode.OK, None, "SET_LO_FREQ 28000000000"),
        ((28000000, 31379999, 3379999), RetCode.OK, None, "SET_LO_FREQ 28000000000"),
        # The LO / 4 window.
        ((28000000, 35000000, 7000000), RetCode.WARNING_HARMONIC,
         "Harmonic warning <LO:28000000,IF:7000000> by IF range: (6880000.0, 7120000.0)", "SET_LO_FREQ 28000000000"),
        # Whole and real numbers mix; the message cuts reals toward zero.
        ((26000000, 29000000.0, 3000000), RetCode.OK, None, "SET_LO_FREQ 26000000000"),
        ((28000000.0, 31500000.7, 3500000.7), RetCode.WARNING_HARMONIC,
         "Harmonic warning <LO:28000000,IF:3500000> by IF range: (3380000.0, 3620000.0)", "SET_LO_FREQ 28000000000"),
        # Half a kHz above 24 GHz goes out with its 500 Hz.
        ((24000000.5, 29000000.5, 5000000), RetCode.OK, None, "SET_LO_FREQ 24000000500"),
    ],
)
def test_set_lo(svc, sim, caplog, args, code, msg, line):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    r = svc.setUDFreq(SN, *args)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    assert r.RetData is (True if code is RetCode.WARNING_HARMONIC else None)
    assert sim.new_lines() == [line]
    hz = line.split()[1]
    assert f"[{SN}] Set freq to FW: {hz},0" in [rec.getMessage() for rec in caplog.records]


def test_only_the_first_window_is_reported(svc):
    # A guard so wide that every window holds the IF: LO / 8 is reported.
    r = svc.getHarmonic(SN, 8000000, 5000000, 10000000)
    assert (r.RetCode, r.RetData) == (RetCode.OK, True)
    assert r.RetMsg == "Harmonic warning <LO:8000000,IF:5000000> by IF range: (-9020000.0, 11020000.0)"


@pytest.mark.parametrize("args, hit", [
    ((28000000, 3500000, 100000), True),
    ((28000000, 3620000, 100000), True),
    ((28000000, 3620000.000001, 100000), False),
    ((28000000, 3380000, 100000), True),
    ((28000000, 3379999.9999, 100000), False),
    ((28000000, 3500000, 100000.5), True),
    ((26000000, 3000000, 100000), False),
])
def test_harmonic_windows_at_their_bounds(svc, sim, args, hit):
    r = svc.getHarmonic(SN, *args)
    assert r.RetCode is RetCode.OK
    assert r.RetData is hit
    assert (r.RetMsg is not None) is hit
    assert sim.new_lines() == []


@pytest.mark.parametrize("args", [(28000000,), (26000000, 29000001, 3000000), (26000000, math.nan, 3000000)])
def test_an_equation_that_fails_sends_nothing(svc, sim, args):
    r = svc.setUDFreq(SN, *args)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FREQ_EQUATION, "Frequency equation error !")
    assert sim.new_lines() == []


@pytest.mark.parametrize("args, line", [
    ((28000000,), "SET_LO_FREQ 28000000000"),
    # No harmonic check either.
    ((28000000, 31500000, 3500000), "SET_LO_FREQ 28000000000"),
    # The product lies just below 1001.
    ((1.001,), "SET_LO_FREQ 1000"),
])
def test_force_send_skips_the_checks(svc, sim, args, line):
    r = svc.setUDFreq(SN, *args, forceSend=True)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert sim.new_lines() == [line]


@pytest.mark.parametrize(
    "reply, code, msg",
    [
        ("26000000000,0", RetCode.OK, None),
        (f"26000000000,{RetCode.WARNING.value}", RetCode.OK, None),
        ("26000000000,255", RetCode.OK, None),
        ("0", RetCode.OK, None),  # no comma: the whole text
        ("26000000000,254", RetCode.ERROR_PLO_CRC, "PLO response CRC error"),
        (f"26000000000,{RetCode.ERROR_FREQ_RANGE.value}", RetCode.ERROR_FREQ_RANGE, None),
        ("26000000000,253", RetCode.ERROR_CMD, "exception"),
        ("26000000000,-1", RetCode.ERROR_CMD, "exception"),
        ("26000000000,done", RetCode.ERROR, "Exception from calling: setUDFreq"),
        (b"\xff", RetCode.ERROR_SEND_CMD,
         "Wrong response(0xFF), please check cmd:SET_LO_FREQ 26000000000 is valid or not"),
    ],
)
def test_firmware_status(svc, sim, reply, code, msg):
    sim.script("SET_LO_FREQ", reply)
    r = svc.setUDFreq(SN, 26000000, 29000000, 3000000)
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, None)
    assert sim.new_lines() == ["SET_LO_FREQ 26000000000"]


def test_a_success_status_keeps_the_harmonic_warning(svc, sim):
    sim.script("SET_LO_FREQ", "255")
    r = svc.setUDFreq(SN, 28000000, 31500000, 3500000)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.WARNING_HARMONIC, HARMONIC_28G.format(if_=3500000), True)


@pytest.mark.parametrize("call", [
    lambda s: s.setUDFreq(SN, "28000000", 31500000, 3500000),
    lambda s: s.setUDFreq(SN, True, forceSend=True),
    lambda s: s.setUDFreq(SN, None, forceSend=True),
    lambda s: s.setUDFreq(SN, math.inf, forceSend=True),
    lambda s: s.setUDFreq(SN, math.nan, forceSend=True),
    lambda s: s.setUDFreq(SN, 2 ** 70, forceSend=True),
    lambda s: s.setUDFreq(SN, 26000000, 29000000, 3000000, bandwidth="wide"),
    lambda s: s.getHarmonic(SN, 28000000, [3500000], 100000),
    lambda s: s.getInjectionLO(SN, 27000000, b"1500000"),
])
def test_bad_arguments_send_nothing(svc, sim, call):
    r = call(svc)
    assert r.RetCode is RetCode.ERROR
    assert r.RetMsg.startswith("Exception from calling: ")
    assert sim.new_lines() == []


@pytest.mark.parametrize("rf, if_, lsi, hsi", [
    (27000000, 1500000, 25500000.0, 28500000.0),
    (1000000, 1500000, -500000.0, 2500000.0),
    (27000000.25, 1500000, 25500000.25, 28500000.25),
])
def test_injection_lo(svc, sim, rf, if_, lsi, hsi):
    r = svc.getInjectionLO(SN, rf, if_)
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"LSI": lsi, "HSI": hsi})
    assert list(r.RetData) == ["LSI", "HSI"]
    assert all(type(v) is float for v in r.RetData.values())
    assert sim.new_lines() == []


@pytest.mark.parametrize("args", [(27000000, 1500000, 100000), ("any", None, [])])
def test_recommend_lo_is_retired(svc, sim, args):
    r = svc.getRecommendLO(SN, *args)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, "getRecommendLO is deprecated")
    assert sim.new_lines() == []
