"""The tile's reference source: the switch, the wait for its LO to lock again
(polls counted in exact decimal steps of the double nearest 0.3 s), and the
read-backs of the configured source and the LO state; with the exact-decimal
helper the wait counts with, held against Python's decimal module."""

import decimal
import logging
import math
import random

import pytest

from orvanta.VYXPublic import RetCode, UD_PLO, UD_REF
from orvanta.VYXUtils import _decimal_sum
from orvanta.vyxdev.DevVornet import VornetQemra
from sim.tcp_instrument import REFUSE

STEP = "0.299999999999999988897769753748434595763683319091796875"
UNLOCK = "-1"


def python_sum(terms, precision=28):
    context = decimal.Context(prec=precision, rounding=decimal.ROUND_HALF_EVEN)
    total = decimal.Decimal(0)
    for t in terms:
        total = context.add(total, decimal.Decimal(t))
    return total


_rand = random.Random(45)
SUMS = [
    [STEP] * n for n in (1, 2, 3, 4, 10, 11, 34, 35)
] + [
    ["0.5"], ["1.5", "1"], ["2.5", "0"], ["9" * 28, "1"], ["9" * 30], ["5" * 29], ["0.000" + "1" * 40, "7"],
    ["12345678901234567890123456785"], ["12345678901234567890123456775"], ["0", "0"], [".5", "7."],
] + [
    ["".join(_rand.choice("0123456789") for _ in range(_rand.randint(1, 60))) + "." +
     "".join(_rand.choice("0123456789") for _ in range(_rand.randint(0, 60))) for _ in range(_rand.randint(1, 6))]
    for _ in range(30)
]


@pytest.mark.parametrize("terms", SUMS, ids=range(len(SUMS)))
@pytest.mark.parametrize("precision", [28, 3])
def test_decimal_sum_is_the_hosts(terms, precision):
    text, nearest = _decimal_sum(terms, precision)
    expected = python_sum(terms, precision)
    assert decimal.Decimal(text) == expected
    assert nearest == float(expected)


@pytest.mark.parametrize("bad", ["", ".", "-1", "1e3", "1..2", "0x10", " 1"])
def test_decimal_text_is_plain_digits(bad):
    with pytest.raises(ValueError):
        _decimal_sum([bad])


# ---- the lock wait -----------------------------------------------------------------------


def tile(edition, **sim_kw):
    d, sim = edition(VornetQemra, **sim_kw)
    return d, sim


@pytest.mark.parametrize("timeout, polls, shown, pause", [
    (-1, 1, "0.0", 0.3),
    (0.1, 2, "0.3", 0.3),
    (0.3, 2, "0.3", 0.3),
    (0.9, 5, "1.2", 0.3),
    (1, 5, "1.2", 0.3),
    # The longer rows through the pause the wait sleeps, not the time it counts.
    (3, 11, "3.0", 0),
    (10, 35, "10.2", 0),
])
def test_a_lock_never_confirmed_times_out_after_the_counted_polls(edition, timeout, polls, shown, pause):
    d, sim = tile(edition, lo_state=UNLOCK)
    d._ref_poll_pause = pause
    ret = d.setRefSource(UD_REF.EXTERNAL, timeout=timeout)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_REF_CHANGE, f"Reference source changing timeout for {shown}s", None)
    assert sim.lines() == ["SET_REF_CONFIG 1"] + ["GET_LO_STATUS"] * polls
    # The switch is not undone.
    assert sim.ref_config == 1


@pytest.mark.parametrize("script, polls, ok", [
    (["0", "0"], 2, True),
    (["0", None, "0", "0"], 4, True),  # a failed poll clears the first lock
    (["0", UNLOCK, "0", UNLOCK, "0", UNLOCK], 5, False),
    ([UNLOCK, "0", "0"], 3, True),
])
def test_two_locks_in_a_row_confirm_the_switch(edition, caplog, script, polls, ok):
    d, sim = tile(edition, lo_script=list(script), lo_state=UNLOCK)
    d._ref_poll_pause = 0
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    ret = d.setRefSource(0, timeout=1)
    assert sim.lo_polls == polls
    done = f"[SN1] Reference source changed to {UD_REF.INTERNAL} successfully"
    messages = [r.getMessage() for r in caplog.records]
    if ok:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
        assert messages.count(done) == 1
    else:
        assert ret.RetCode is RetCode.ERROR_REF_CHANGE
        assert done not in messages


def test_without_a_time_out_the_switch_reply_is_the_result(edition_rig, caplog):
    rig = edition_rig()
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    rig.sim.status["SET_REF_CONFIG"] = 2
    ret = rig.svc.setRefSource(rig.sn, 1)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 2)
    assert rig.sim.lines() == ["SET_REF_CONFIG 1"]
    assert f"[SN1] Setting reference source to {UD_REF.EXTERNAL}: 100000kHz" in [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize("freq, shown", [(99.9, "99"), (-5.5, "-5"), (100000, "100000")])
def test_the_reference_frequency_is_logged_whole(edition, caplog, freq, shown):
    d, sim = tile(edition)
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    d.setRefSource(UD_REF.INTERNAL, freq)
    assert caplog.records[-1].getMessage() == f"[SN1] Setting reference source to {UD_REF.INTERNAL}: {shown}kHz"
    assert sim.lines() == ["SET_REF_CONFIG 0"]


def test_a_failed_switch_is_returned_without_a_poll(edition):
    d, sim = tile(edition)
    sim.inject(REFUSE)
    ret = d.setRefSource(UD_REF.EXTERNAL, timeout=1)
    assert ret.RetCode is not RetCode.OK
    assert sim.lines() == ["SET_REF_CONFIG 1"]


@pytest.mark.parametrize("kw, error", [
    ({"timeout": math.nan}, ValueError),
    ({"timeout": math.inf}, ValueError),
    ({"timeout": "1"}, TypeError),
    ({"ext_ref_freq": "100"}, TypeError),
    ({"source": 2}, ValueError),
])
def test_arguments_that_could_not_serve_are_raised_before_the_switch(edition, kw, error):
    d, sim = tile(edition)
    with pytest.raises(error):
        d.setRefSource(**{"source": UD_REF.EXTERNAL, **kw})
    assert sim.lines() == []


@pytest.mark.parametrize("reply, as_int, data", [(1, True, 1), (1, False, UD_REF.EXTERNAL), (0, False, UD_REF.INTERNAL)])
def test_reference_read_back(edition_rig, caplog, reply, as_int, data):
    rig = edition_rig(ref_config=reply)
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    caplog.clear()
    ret = rig.svc.getRefConfig(rig.sn, as_int)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, data)
    assert type(ret.RetData) is type(data)
    assert rig.sim.lines() == ["GET_REF_CONFIG"]
    # The member is logged, whichever form is handed back.
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "Dev.SN1"] == [
        (logging.INFO, f"[SN1] Get reference source: {UD_REF(reply)}")]


@pytest.mark.parametrize("reply, as_int, data", [
    ("0", False, UD_PLO.LOCK), ("0", True, 0), (" -1 ", False, UD_PLO.UNLOCK), ("-1", True, -1)])
def test_lo_state_read_back(edition, reply, as_int, data):
    d, sim = tile(edition, lo_state=reply)
    ret = d.getUDState(as_int)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, data)
    assert type(ret.RetData) is type(data)


@pytest.mark.parametrize("call, state", [
    (lambda d: d.getRefConfig(), {"ref_config": 7}),
    (lambda d: d.getUDState(), {"lo_state": "17"}),
    (lambda d: d.getUDState(), {"lo_state": "locked"}),
    (lambda d: d.setRefSource(UD_REF.EXTERNAL, timeout=1), {"lo_state": "2"}),
])
def test_replies_that_name_no_member_raise(edition, call, state):
    d, sim = tile(edition, **state)
    with pytest.raises(ValueError):
        call(d)


def test_failed_read_backs_are_handed_back(edition):
    d, sim = tile(edition)
    for call in (d.getRefConfig, d.getUDState):
        sim.inject(REFUSE)
        ret = call()
        assert ret.RetCode is not RetCode.OK
        assert ret.RetData is None


@pytest.mark.parametrize("pause", [-0.1, math.nan, math.inf, 1e9 + 1, 1e30, 10**30])
def test_the_poll_pause_is_a_finite_time(edition, pause):
    # Past 1e9 seconds the sleep's count of nanoseconds would overflow.
    d, sim = tile(edition)
    with pytest.raises(ValueError):
        d._ref_poll_pause = pause
    assert d._ref_poll_pause == 0.3
