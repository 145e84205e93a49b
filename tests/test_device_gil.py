"""Every bound device operation runs without the interpreter lock while it
talks to the instrument: an instrument simulated in this process answers, and
a ticker thread keeps running during the call.

Each family hands its rows from its test support module beside its simulator
(`GIL_ROWS`, a sim.gil.GilRows, of tests/sim/<family>_rows.py, gathered from
every such module): per class, one row per bound operation, the call and the
line it puts on the wire (None: it sends nothing); the answers of the LAN
simulator; a rig where construction already talks to the instrument or the
family is not on the LAN. test_every_operation_has_a_row fails for an
operation bound without a row.
"""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER
from sim.gil import answer_pause, family_modules, gather, lan_device
from sim.tcp_instrument import SILENCE, connect
from sim.threads import Ticker

ANSWERS, FAMILY_OPERATIONS, RIGS, NOT_OPERATIONS = gather(family_modules())
# The device base's rows are every class's.
BASE_OPERATIONS = FAMILY_OPERATIONS[dev.Device]
FAMILIES = list(FAMILY_OPERATIONS)
# Every name that has a row in some family.
OPERATIONS = {name for rows in FAMILY_OPERATIONS.values() for name in rows}


def _slow(answer):
    def reply(line):
        answer_pause()
        return answer

    return reply


@pytest.fixture
def sim(tcp_instruments):
    return tcp_instruments(table={k: _slow(v) for k, v in ANSWERS.items()})


@pytest.fixture
def ticker():
    t = Ticker()
    yield t
    t.stop()


def rows_of(cls):
    """The operations of a family: the base's, and its own."""
    return {**BASE_OPERATIONS, **FAMILY_OPERATIONS.get(cls, {})}


@pytest.mark.parametrize("cls", FAMILIES, ids=lambda c: c.__name__)
def test_every_operation_has_a_row(cls):
    bound = {
        name
        for name, attr in vars(cls).items()
        if callable(attr) and not (name.startswith("__") and name.endswith("__"))
    }
    assert bound - OPERATIONS - NOT_OPERATIONS == set()


@pytest.mark.parametrize(
    "cls, name",
    [(cls, name) for cls in FAMILIES for name in sorted(rows_of(cls))],
    ids=lambda v: getattr(v, "__name__", v),
)
def test_operations_let_other_threads_run(cls, name, sim, ticker, detectors):
    if cls in RIGS:
        device, lines = RIGS[cls]({"detectors": detectors, "sim": sim})
    else:
        device, lines = lan_device(cls, sim), sim.lines
    call, line = rows_of(cls)[name]
    before = ticker.ticks
    ret = call(device)
    during = ticker.ticks - before
    if line is None:
        assert lines() == []
        return
    if ret is not None:  # a hook without a result
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert lines() == ([line] if isinstance(line, str) else line)
    # The ticker ran while the caller waited for the answer.
    assert during >= 3


def test_check_hw_version_retries_after_one_silent_reply(tcp_instruments):
    sim = tcp_instruments(table={"GET_HW_VER": b"2.0\r\n"})
    device = dev.Device("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=0.3))
    sim.inject(SILENCE)
    ret = device.checkHWVersion([VER("1.0")])
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.lines() == ["GET_HW_VER", "GET_HW_VER"]
