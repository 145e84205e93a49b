"""The Vornet panel: construction, the beam line with its mode read back and
phi folded, channel switching and the power-IC test, through the service
against the panel simulator."""

import decimal
import logging
import re
from fractions import Fraction

import numpy as np
import pytest

from orvanta.VYXPublic import CellRFMode, POLARIZATION as POL, RetCode
from orvanta.vyxdev.DevVornet import VornetTrevik
from complex_numbers import COMPLEX_VALUES, refusal
from sim.tcp_instrument import REFUSE


def test_construction_and_bring_up(edition_rig):
    rig = edition_rig("VornetTrevik")
    assert rig.ret.RetCode is RetCode.OK, rig.ret.RetMsg
    # No table is pre-loaded, and the register read-backs of the cell's
    # bring-up answer without traffic.
    assert rig.lines == ["GET_FW_VER", "QUERY_TDD", "INIT 0"]
    assert rig.svc.getOperatingFreq(rig.sn).RetData == 29.5


def test_construction_state(edition):
    d, sim = edition(VornetTrevik)
    assert (d._chain_ic_map, d._freq, d._pre_load_table, d._load_beam_table) == ([1], 29.5, False, False)
    assert d.connection._TCPConn__TIMEOUT == 10
    assert d._cmd_list["_setAllChannel"][0] == "SWITCH_TR_POLAR_CHS"


@pytest.mark.parametrize("mode, args, beam", [
    ("TX", (10, 30, 0, POL.HORIZON), "10,30,180,0"),
    ("RX", (10, 30, 0, POL.HORIZON), "10,30,180,2"),
    ("RX", (0, 0, 180, 2), "0,0,0,3"),
    ("TX", (0, 0, 359, 1), "0,0,179,0"),
    ("TX", (0, 0, -90, 1), "0,0,90,0"),
    ("TX", (0, 0, 540, 1), "0,0,0,0"),
    ("TX", (0, 0, -200, 1), "0,0,340,0"),
    ("TX", (5.5, 20, 0.0, POL.VERTICAL), "5.5,20,180.0,1"),
    ("TX", (1, 2.0, 10.5, POL.VERTICAL), "1,2.0,190.5,1"),
    ("TX", (0, 0, -180.0, 1), "0,0,0.0,0"),
    # Integers past 64 bits: their own decimal text, phi folded as the host folds it.
    ("TX", (2**70, -2**70, 2**70, POL.HORIZON), "1180591620717411303424,-1180591620717411303424,124,0"),
    ("RX", (0, 0, -2**70, 1), "0,0,236,2"),
])
def test_beam_line_reads_the_mode_then_folds_phi(edition_rig, mode, args, beam):
    rig = edition_rig("VornetTrevik", ic_mode=mode)
    ret = rig.svc.setBeamAngle(rig.sn, *args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == ["QUERY_TDD", "SETBEAM " + beam]


def test_dual_is_refused_before_the_mode_is_read(edition, caplog):
    d, sim = edition(VornetTrevik)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = d.setBeamAngle()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Not allow dual setting")
    assert sim.lines() == []
    assert caplog.records[-1].getMessage() == "[SN1] Not allow dual setting"


def test_standby_read_back_is_refused_and_held(edition):
    d, sim = edition(VornetTrevik)
    sim.ic_mode = "STANDBY"
    ret = d.setBeamAngle(0, 0, 0, POL.HORIZON)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY")
    assert sim.lines() == ["QUERY_TDD"]
    assert d._rf_mode is CellRFMode.STANDBY


def test_a_failed_mode_read_back_is_the_result(edition):
    d, sim = edition(VornetTrevik)
    sim.inject(REFUSE)
    ret = d.setBeamAngle(0, 0, 0, POL.HORIZON)
    assert ret.RetCode is not RetCode.OK
    assert sim.lines() == ["QUERY_TDD"]
    assert d._rf_mode is CellRFMode.TX


def test_a_beam_the_device_refuses_names_the_mode_read_back(edition):
    d, sim = edition(VornetTrevik)
    sim.ic_mode = "RX"
    sim.status["SETBEAM"] = 4
    ret = d.setBeamAngle(1, 2, 3, POL.HORIZON)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "[SN1] Set Beam: RX to device and return error: 4")
    assert d._rf_mode is CellRFMode.RX


@pytest.mark.parametrize("args, error", [
    ((0, 0, "0\r\nINIT 0", POL.HORIZON), TypeError),
    ((0, 0, 0, 9), ValueError),
    ((0, 0, float("inf"), POL.HORIZON), ValueError),
])
def test_beam_arguments_that_are_no_numbers_are_raised_before_anything_is_sent(edition, args, error):
    d, sim = edition(VornetTrevik)
    with pytest.raises(error):
        d.setBeamAngle(*args)
    assert sim.lines() == []


# ---- channel switching and the power-IC test ----------------------------------------------


@pytest.mark.parametrize("mode, args, kw, fields", [
    ("TX", (), {}, ["1", "2", "0"]),
    ("RX", (5, True, POL.HORIZON), {}, ["2", "0", "1"]),
    ("STANDBY", (), {"disable": True, "polar": 2}, ["0", "1", "1"]),
    ("TX", (0, "yes", POL.VERTICAL), {}, ["1", "1", "1"]),
])
def test_channel_switching_covers_the_held_mode(edition_rig, mode, args, kw, fields):
    rig = edition_rig("VornetTrevik", ic_mode=mode)
    ret = rig.svc.switchChannel(rig.sn, *args, **kw)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == ["SWITCH_TR_POLAR_CHS " + ",".join(fields)]
    assert rig.sim.channels == fields


@pytest.mark.parametrize("fault, answer, tail", [
    (None, 7, " to device and return error: 7"),
    (REFUSE, None, " to device and return error code: "),
])
def test_a_channel_switch_the_device_refuses(edition, fault, answer, tail):
    d, sim = edition(VornetTrevik)
    if answer is not None:
        sim.status["SWITCH_TR_POLAR_CHS"] = answer
    if fault:
        sim.inject(fault)
    ret = d.switchChannel()
    assert ret.RetCode is RetCode.ERROR_CMD
    assert ret.RetMsg.startswith("[SN1] Set all channel: TX" + tail)
    # The cell's mirrors are not the panel's: nothing there changes.
    assert d._dev_config == {}


@pytest.mark.parametrize("args, line", [
    ((1,), "TEST_PWRIC_ALL 1,0"), ((16,), "TEST_PWRIC_ALL 16,0"), ((3, True), "TEST_PWRIC_ALL 3,1"),
    ((3,), "TEST_PWRIC_ALL 3,0"), ((3, 2), "TEST_PWRIC_ALL 3,2"),
    ((3, 2**70), "TEST_PWRIC_ALL 3,1180591620717411303424"), ((16.0,), "TEST_PWRIC_ALL 16.0,0"),
])
def test_power_ic_lines(edition_rig, args, line):
    rig = edition_rig("VornetTrevik")
    ret = rig.svc.setPwrIC(rig.sn, *args)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0)
    assert rig.sim.lines() == [line]


@pytest.mark.parametrize("pwr_ic", [0, 17, -1, 2**70, -2**70, 0.5, 16.5, float("nan"), float("-inf")])
def test_power_ic_range(edition_rig, pwr_ic):
    rig = edition_rig("VornetTrevik")
    for ret in (rig.svc.setPwrIC(rig.sn, pwr_ic), rig.svc.setPwrIC(rig.sn, pwr_ic, 2**70)):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16")
    assert rig.sim.lines() == []


@pytest.mark.parametrize("pwr_ic", [0, 2**70, 0.5])
def test_power_ic_range_on_the_device(edition, pwr_ic):
    d, sim = edition(VornetTrevik)
    ret = d.setPwrIC(pwr_ic)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16")
    assert sim.lines() == []


# Every kind of number is judged as `1 <= pwr_ic <= 16` judges it and, in
# range, sent as its own text (str()), as an int and a float are; None: the
# range refusal, nothing sent.
PWR_IC_NUMBERS = [
    (1, "1"), (16, "16"), (0, None), (17, None),
    (1.0, "1.0"), (16.0, "16.0"), (3.5, "3.5"), (0.999, None), (16.001, None), (float("nan"), None),
    (True, "1"), (False, None),
    (Fraction(3, 1), "3"), (Fraction(7, 2), "7/2"), (Fraction(1), "1"), (Fraction(16), "16"),
    (Fraction(1, 2), None), (Fraction(33, 2), None),
    (decimal.Decimal("3"), "3"), (decimal.Decimal("3.50"), "3.50"), (decimal.Decimal("16"), "16"),
    (decimal.Decimal("1.0"), "1.0"), (decimal.Decimal("0.99"), None), (decimal.Decimal("16.01"), None),
    (decimal.Decimal("Infinity"), None),
    (np.float32(3.0), "3.0"), (np.float32(16), "16.0"), (np.float32(1.5), "1.5"), (np.float32(16.5), None),
    (np.float32("nan"), None), (np.float64(3.0), "3.0"),
    (np.int64(3), "3"), (np.int64(16), "16"), (np.int64(17), None), (np.int8(0), None),
    (np.float32(0.5), None),
    # NumPy's truth values are Python's; an array of no dimensions is its element.
    (np.True_, "1"), (np.False_, None), (np.array(True), "1"), (np.array(False), None),
    (np.array(3.0), "3.0"), (np.array(0.5), None), (np.array(3), "3"), (np.array(16), "16"), (np.array(17), None),
    (np.array(np.float32(1.5)), "1.5"), (np.array(np.float32("nan")), None), (np.array(16, dtype=np.int8), "16"),
    (np.array(3.0, dtype=object), "3.0"), (np.array(Fraction(7, 2), dtype=object), "7/2"),
]


@pytest.mark.parametrize("pwr_ic, field", PWR_IC_NUMBERS, ids=lambda v: f"{type(v).__name__}:{v}")
@pytest.mark.parametrize("via", ["service", "device"])
def test_power_ic_numbers_are_judged_as_the_host_compares_them(edition_rig, edition, via, pwr_ic, field):
    assert (1 <= pwr_ic <= 16) == (field is not None)
    if via == "service":
        rig = edition_rig("VornetTrevik")
        sim = rig.sim
        ret = rig.svc.setPwrIC(rig.sn, pwr_ic, True)
    else:
        d, sim = edition(VornetTrevik)
        ret = d.setPwrIC(pwr_ic, True)
    if field is None:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16")
        assert sim.lines() == []
    else:
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0)
        assert sim.lines() == [f"TEST_PWRIC_ALL {field},1"]


def test_a_comparison_the_number_itself_refuses_is_raised(edition):
    # The host's own comparison raises for a decimal NaN, where a float NaN compares false.
    d, sim = edition(VornetTrevik)
    with pytest.raises(decimal.InvalidOperation):
        1 <= decimal.Decimal("NaN") <= 16
    with pytest.raises(decimal.InvalidOperation):
        d.setPwrIC(decimal.Decimal("NaN"))
    assert sim.lines() == []


def test_a_number_that_prints_as_more_than_one_field_is_not_sent(edition):
    class Sly(Fraction):
        def __str__(self):
            return "3\r\nINIT 0"

    d, sim = edition(VornetTrevik)
    with pytest.raises(ValueError, match="no single field"):
        d.setPwrIC(Sly(3))
    assert sim.lines() == []


@pytest.mark.parametrize("pwr_ic", ["3", None, [3]])
def test_a_power_ic_that_is_no_number_cannot_be_compared(edition, pwr_ic):
    d, sim = edition(VornetTrevik)
    # None is refused by the argument check before any comparison.
    words = None if pwr_ic is None else f"^'<=' not supported between instances of 'int' and '{type(pwr_ic).__name__}'$"
    with pytest.raises(TypeError, match=words):
        d.setPwrIC(pwr_ic)
    assert sim.lines() == []


# The range check is the host's `1 <= pwr_ic <= 16`, which has no order for a
# complex number, whichever library made it; an array of no dimensions is
# judged as its element.
@pytest.mark.parametrize("pwr_ic", COMPLEX_VALUES + [np.array(3 + 0j)], ids=lambda v: f"{type(v).__name__}:{v}")
@pytest.mark.parametrize("via", ["service", "device"])
def test_a_complex_power_ic_is_refused_as_the_host_refuses_it(edition_rig, edition, via, pwr_ic):
    words = refusal(lambda n: 1 <= n <= 16, pwr_ic)
    if isinstance(pwr_ic, complex) and type(pwr_ic).__le__ is complex.__le__:
        with pytest.raises(TypeError, match=f"^{re.escape(words)}$"):
            1 <= pwr_ic <= 16
    if via == "service":
        rig = edition_rig("VornetTrevik")
        sim = rig.sim
        ret = rig.svc.setPwrIC(rig.sn, pwr_ic)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setPwrIC")
    else:
        d, sim = edition(VornetTrevik)
        with pytest.raises(TypeError) as e:
            d.setPwrIC(pwr_ic, True)
        assert str(e.value) == words
    assert sim.lines() == []


@pytest.mark.parametrize("pwr_ic", [np.array([3]), np.array([[3.0]])], ids=["1-d", "2-d"])
def test_an_array_with_dimensions_is_no_power_ic_number(edition, pwr_ic):
    # Python's comparison takes a one-element array as its element, but the
    # array prints as no number: it is refused, not sent as "[3]".
    d, sim = edition(VornetTrevik)
    with pytest.raises(TypeError):
        d.setPwrIC(pwr_ic)
    assert sim.lines() == []


def test_the_power_ic_answer_is_returned_as_it_came(edition, caplog):
    d, sim = edition(VornetTrevik)
    sim.status["TEST_PWRIC_ALL"] = 1
    assert (d.setPwrIC(4).RetCode, d.setPwrIC(4).RetData) == (RetCode.OK, 1)
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    sim.inject(REFUSE)
    ret = d.setPwrIC(4)
    assert ret.RetCode is not RetCode.OK
    assert caplog.records[-1].getMessage().endswith(ret.RetMsg)


@pytest.mark.parametrize("disable", ["1", 1.0, None])
def test_power_ic_switch_is_a_truth_value_or_an_integer(edition, disable):
    d, sim = edition(VornetTrevik)
    with pytest.raises(TypeError):
        d.setPwrIC(3, disable)
    assert sim.lines() == []
