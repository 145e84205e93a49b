"""Lumo channel addressing, phase quantisation and the gain range checks,
through the service on simulated beamformers.

Layouts: A is one board of one IC with four channels (LazyLumo), B four
boards of one IC each on one chain (BoardsLumo); the base class has no chain.
"""

import logging
import math
import pathlib

import pytest

import orvanta.vyxdev.DevLumo as L
from orvanta.VYXPublic import CellRFMode, POLARIZATION as POL, RetCode, RFMode

DATA = pathlib.Path(__file__).parent / "data"
# TX [-10, -5], RX [-12, -6]; board 1's common range in TX made [-10.0, -5.0].
CALI = (
    (DATA / "calibration" / "S1_28GHz.csv")
    .read_text()
    .replace("SN,S1", "SN,SN1")
    .replace("COMDR,TX,c,1,c,-6.5,10.0", "COMDR,TX,c,1,c,-10.0,-5.0")
)
LAYOUT = {"A": "LazyLumo", "B": "BoardsLumo", "none": None}


def device_messages(caplog, level, sn="SN1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == level]


# ---- addressing -------------------------------------------------------------------


@pytest.mark.parametrize(
    "layout, board, expected",
    [("B", 3, (0, 2)), ("B", 5, (0, 0)), ("A", 0, (0, -1)), ("A", 1, (0, 0)), ("none", 2, (0, 0))],
)
def test_convert_board(lumo_rig, layout, board, expected):
    r = lumo_rig(LAYOUT[layout])
    assert r.svc._convertBoard(r.sn, board) == expected
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "layout, channel, board, expected, wrapped",
    [
        ("B", 5, -1, (0, 1, 0), None),
        ("B", 16, -1, (0, 3, 3), None),
        ("B", 3, 2, (0, 1, 2), None),
        # Beyond its board but not beyond the device: no wrap, the next board.
        ("B", 5, 2, (0, 2, 0), None),
        ("B", 1, 5, (0, 0, 0), None),
        ("B", 0, 2, (0, 0, 3), None),
        ("B", 0, -1, (0, 0, 3), None),
        ("A", 0, -1, (0, 0, 3), None),
        ("A", 5, -1, (0, 0, 0), (5, 1)),
        ("A", 8, -1, (0, 0, 3), (8, 0)),
        ("B", 21, -1, (0, 1, 0), (21, 5)),
        # Integer parameters truncate.
        ("B", 5.9, -1.2, (0, 1, 0), None),
    ],
)
def test_convert_chain_ic_channel(lumo_rig, caplog, layout, channel, board, expected, wrapped):
    r = lumo_rig(LAYOUT[layout])
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    assert r.svc._convertChainICCh(r.sn, channel, board) == expected
    warnings = device_messages(caplog, logging.WARNING)
    if wrapped:
        assert warnings == [f"[SN1] Assign WRONG channel: {wrapped[0]} -> mod it -> {wrapped[1]}"]
    else:
        assert warnings == []
    ch = wrapped[1] if wrapped else int(channel)
    chain, ic, index = expected
    assert device_messages(caplog, logging.DEBUG) == [
        f"[SN1] BoardCh->ChainICCh: board:{int(board)}, ch:{ch} -> chain:{chain}, ic:{ic}, ch:{index} for FW"
    ]


@pytest.mark.parametrize("args", [("1", -1), (1, "2"), (2**62, 2**62), (1, -(2**63) + 1)])
def test_addressing_refuses_text_and_positions_past_any_layout(lumo_rig, args):
    r = lumo_rig("LazyLumo")
    ret = r.svc._convertChainICCh(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _convertChainICCh")


# ---- phase quantisation -------------------------------------------------------------


@pytest.mark.parametrize(
    "args, expected",
    [
        ((357.5,), 0),
        ((2.5,), 5),
        ((7.5,), 10),
        ((2.4,), 0),
        ((-2.4,), 0),
        ((-2.5,), 0),
        ((-2.6,), 355),
        ((359.9,), 0),
        ((720.4,), 0),
        ((45,), 45),
        ((-725,), 355),
        ((True,), 0),
        ((90, 180), 180),
        ((89.9, 180), 0),
        ((270, 180), 0),
        ((269.9, 180), 180),
        # A step that does not divide a turn wraps at the end.
        ((357.5, 11), 3),
        # A real step is truncated first.
        ((3, 2.9), 4),
        ((0.25, 5, False), 0.2),
        ((0.35, 5, False), 0.3),
        ((2.45, 5, False), 2.5),
        ((-0.05, 5, False), 359.9),
        ((-0.04, 5, False), 0.0),
        ((359.96, 5, False), 0.0),
        ((45, 5, False), 45),
        ((-30, 5, False), 330),
        ((400, 5, False), 40),
        ((400, 5, 0), 40),
    ],
)
def test_phase_deg_shift(lumo_rig, args, expected):
    r = lumo_rig()
    got = r.svc._phaseDegShift(r.sn, *args)
    assert got == expected
    # Callers tell an integral result from a real one when they print it.
    assert type(got) is type(expected)


def awkward_phases():
    """Phases whose rounding to 0.1 degree is easy to get wrong: exact ties,
    decimals that lie just beside a tie in binary, their neighbours, random
    reals of every size, and values too large to have a tenth."""
    import math
    import random

    rng = random.Random(20261213)
    values = [0.0, -0.0, 0.05, -0.05, 0.15, 0.25, -0.25, 0.35, 0.45, 2.675, 357.45, 359.95, -359.95, 1e-300]
    for k in range(-40, 41):
        tie = k + 0.25 if k % 2 else k + 0.75
        values += [tie, math.nextafter(tie, math.inf), math.nextafter(tie, -math.inf), k / 20, k * 0.05 + 0.005]
    values += [rng.uniform(-720, 720) for _ in range(300)]
    values += [round(rng.uniform(-720, 720), 2) for _ in range(300)]
    values += [rng.uniform(-1e16, 1e16) for _ in range(40)]
    values += [2.0**49 - 0.25, 2.0**49 + 0.5, -(2.0**49) - 0.5, 1e300, -1e300]
    return values


def test_phase_rounding_agrees_with_the_host_on_awkward_values(lumo_rig):
    from lumo_beam_tables import quantise

    r = lumo_rig()
    for x in awkward_phases():
        got = r.svc._phaseDegShift(r.sn, x, 5, False)
        expected = round(x, 1) % 360
        assert (got, math.copysign(1, got)) == (expected, math.copysign(1, expected)), x
        assert r.svc._phaseDegShift(r.sn, x) == quantise(x), x


def host_quantise(deg, step):
    d = round(deg, 1) % 360
    n = int(d / step)
    if d % step >= step * 0.5:
        n += 1
    return n * step % 360


# Steps that divide a turn and steps that do not, one beyond a turn, and the
# edge where whole tenths stop being used; phases beside the edge too.
@pytest.mark.parametrize("step", [1, 3, 5, 7, 11, 45, 180, 360, 1000, 36000, 36001])
def test_phase_steps_agree_with_the_host_for_every_step(lumo_rig, step):
    r = lumo_rig()
    edge = [1e9 - 0.05, 1e9 - 0.25, -(1e9 - 0.05), 1e9, -1e9, 1e9 + 2.5, 999999997.5, 999999962.5]
    for x in awkward_phases() + edge:
        assert r.svc._phaseDegShift(r.sn, x, step) == host_quantise(x, step), x


@pytest.mark.parametrize("step, shown", [(0, 0), (-2, -2), (0.5, 0)])
def test_phase_deg_shift_with_a_step_below_one_warns_and_gives_zero(lumo_rig, caplog, step, shown):
    r = lumo_rig()
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    for divide in (True, False):
        got = r.svc._phaseDegShift(r.sn, 123.4, step, divide)
        assert got == 0 and type(got) is int
    assert device_messages(caplog, logging.WARNING) == [f"[SN1] Invalid step:{shown}"] * 2


@pytest.mark.parametrize("args", [("45",), (45, "5"), (float("nan"),), (float("inf"), 5, False)])
def test_phase_deg_shift_refuses_what_is_no_finite_number(lumo_rig, args):
    r = lumo_rig()
    ret = r.svc._phaseDegShift(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _phaseDegShift")


# ---- gain range checks ----------------------------------------------------------------


@pytest.fixture
def single(lumo_rig):
    """Layout A with the calibration fixture read."""
    r = lumo_rig("LazyLumo", cali=CALI)
    assert r.svc._loadCalibrationTable(r.sn, True).RetCode is RetCode.OK
    return r


@pytest.fixture
def dual(lumo_rig):
    """A dual-polarisation model on the built-in cell table: DR in TX
    HORIZON [-9.5, 5.0], VERTICAL [-8.0, 7.0]; board 1's common ranges in TX
    HORIZON [-9.5, -2.0], VERTICAL [-8.0, -0.5]."""
    return lumo_rig("DualLumo")


def assert_check(r, caplog, ret, message):
    if message is None:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
        assert device_messages(caplog, logging.ERROR) == []
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_GAIN, message, None)
        assert device_messages(caplog, logging.ERROR) == [f"[SN1] {message}"]
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "gain, message",
    [
        (-10, None),
        (-5, None),
        (-7.5, None),
        (-10.5, "[HORIZON] Gain:-10.5 < Min DR:-10.0"),
        (-4.5, "[HORIZON] Gain:-4.5 > Max DR:-5.0"),
        (-7.25, "Gain:-7.2 must be multiples of 0.5 db!"),
        # The range is checked before the grid.
        (-12.25, "[HORIZON] Gain:-12.2 < Min DR:-10.0"),
        (-12, "[HORIZON] Gain:-12.0 < Min DR:-10.0"),
    ],
)
def test_check_dr_single_range(single, caplog, gain, message):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    single.sim.received.clear()
    assert_check(single, caplog, single.svc._checkDR(single.sn, RFMode.TX, gain), message)


@pytest.mark.parametrize(
    "gain, polar, message",
    [
        (-9.0, POL.DUAL, "[VERTICAL] Gain:-9.0 < Min DR:-8.0"),
        (6.0, POL.DUAL, "[HORIZON] Gain:6.0 > Max DR:5.0"),
        (6.0, POL.VERTICAL, None),
        (7.5, POL.VERTICAL, "[VERTICAL] Gain:7.5 > Max DR:7.0"),
        (-9.0, POL.HORIZON, None),
        (-9.0, 2, "[VERTICAL] Gain:-9.0 < Min DR:-8.0"),
        (0, POL.HORIZON, None),
        (0, POL.VERTICAL, None),
        (0, POL.DUAL, None),
        (0.25, POL.DUAL, "Gain:0.2 must be multiples of 0.5 db!"),
    ],
)
def test_check_dr_per_polarisation(dual, caplog, gain, polar, message):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    assert_check(dual, caplog, dual.svc._checkDR(dual.sn, CellRFMode.TX, gain, polar), message)


@pytest.mark.parametrize(
    "rig, mode, polar",
    [
        # The range's form does not match the selection, or there is none.
        ("dual", CellRFMode.TX, None),
        ("dual", CellRFMode.STANDBY, POL.DUAL),
        ("single", RFMode.TX, POL.HORIZON),
    ],
)
def test_check_dr_without_a_matching_range_fails_without_reading_past_it(request, caplog, rig, mode, polar):
    r = request.getfixturevalue(rig)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = r.svc._checkDR(r.sn, mode, 0.0, polar)
    assert ret.RetCode is RetCode.ERROR_BF_GAIN
    assert device_messages(caplog, logging.ERROR) == [f"[SN1] {ret.RetMsg}"]


@pytest.mark.parametrize(
    "gain, message",
    [
        (-12, "Board_1: common_gain:-12.0 not in range([-10.0, -5.0])!"),
        (-4.5, "Board_1: common_gain:-4.5 not in range([-10.0, -5.0])!"),
        (-6.75, "Board_1: common_gain:-6.8 must be multiples of 0.5 db!"),
        (-10, None),
        (-5.0, None),
    ],
)
def test_check_common_gain(single, caplog, gain, message):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    single.sim.received.clear()
    assert_check(single, caplog, single.svc._checkCommonGain(single.sn, RFMode.TX, 0, gain), message)


@pytest.mark.parametrize(
    "gain, polar, message",
    [
        # Only the polarisation asked for is read and printed.
        (-9.0, POL.VERTICAL, "Board_1: common_gain:-9.0 not in range([-8.0, -0.5])!"),
        (-9.0, POL.HORIZON, None),
        (-1.0, POL.HORIZON, "Board_1: common_gain:-1.0 not in range([-9.5, -2.0])!"),
    ],
)
def test_check_common_gain_per_polarisation(dual, caplog, gain, polar, message):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    assert_check(dual, caplog, dual.svc._checkCommonGain(dual.sn, RFMode.TX, 0, gain, polar), message)


@pytest.mark.parametrize("polar", [None, POL.DUAL])
def test_check_common_gain_on_a_dual_device_needs_one_polarisation(dual, polar):
    ret = dual.svc._checkCommonGain(dual.sn, RFMode.TX, 0, -5.0, polar)
    assert ret.RetCode is RetCode.ERROR_BF_GAIN


@pytest.mark.parametrize(
    "limit, gains, com, message",
    [
        (3.5, [0.0, 1.5, 3.5, 2.0], -5.0, None),
        (3.5, [0.0, 4.0, 1.0, 1.0], -5.0, "CheckELEDR: 4.0 exceed the max limit: 3.5"),
        (3.5, [-0.5, 1.0, 1.0, 1.0], -5.0, "CheckELEDR: -0.5 lower than 0"),
        (2.5, [1.0, 4.0, 2.0, 2.0], None, "CheckELEDR: Difference of ELE gains: [1.0, 4.0, 2.0, 2.0] are over the range: 2.5"),
        (2.5, [1, 4, 2, 2], None, "CheckELEDR: Difference of ELE gains: [1, 4, 2, 2] are over the range: 2.5"),
        # Without a common gain only the spread counts.
        (3.0, [5.0, 8.0, 6.0, 6.0], None, None),
        (3.0, [5.0, 8.0, 6.0, 6.0], -3.0, "CheckELEDR: 8.0 exceed the max limit: 3.0"),
        # A common gain of 0 is a common gain.
        (3.0, [5.0, 8.0, 6.0, 6.0], 0, "CheckELEDR: 8.0 exceed the max limit: 3.0"),
        (3.0, [], None, "CheckELEDR: no ELE gains to check"),
    ],
)
def test_check_element_gains(lumo_rig, caplog, limit, gains, com, message):
    r = lumo_rig("LazyLumo")
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    assert_check(r, caplog, r.svc._Lumo__checkELEDR(r.sn, limit, gains, com), message)


def test_check_element_gains_takes_only_a_list(lumo_rig):
    r = lumo_rig("LazyLumo")
    ret = r.svc._Lumo__checkELEDR(r.sn, 3.0, (1.0, 2.0), None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _Lumo__checkELEDR")


def test_the_checks_run_with_a_custom_calibration(single, caplog):
    # Tables read, then a custom calibration: only the engine is refused.
    single.device._is_custom_calibration = True
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    assert single.svc._checkDR(single.sn, RFMode.TX, -7.5).RetCode is RetCode.OK
    ret = single.svc._checkCommonGain(single.sn, RFMode.TX, 0, -12)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Board_1: common_gain:-12.0 not in range([-10.0, -5.0])!")
    assert single.svc._Lumo__checkELEDR(single.sn, 3.0, [1.0, 2.0], None).RetCode is RetCode.OK


def test_without_tables_the_checks_fail(lumo_rig):
    r = lumo_rig("LazyLumo", custom=True)
    for name, ret in (
        ("_checkDR", r.svc._checkDR(r.sn, RFMode.TX, -7.5)),
        ("_checkCommonGain", r.svc._checkCommonGain(r.sn, RFMode.TX, 0, -7.5)),
    ):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {name}")
