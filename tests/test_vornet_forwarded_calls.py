"""The Vornet operations a script polls through the service (setIcComGain,
switchChannel, getOperatingStatus) answer `service.<op>(sn, ...)` as the
device's own method answers the same arguments: the same result, the same
lines on the wire, and for arguments the method refuses the same exception,
which the service hands back as its failed result with the exception in the
log."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import POLARIZATION, RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.DevVornet import VornetPlon
from sim.logs import failure_text

H, V, DUAL = POLARIZATION.HORIZON, POLARIZATION.VERTICAL, POLARIZATION.DUAL


class Truthless:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class Board(int):
    """An integer of a type of its own."""


CASES = [
    ("setIcComGain", (H, 1, -5.5), {}),
    ("setIcComGain", (1, 1, -5), {}),  # an integer polarisation, an integer gain
    ("setIcComGain", (DUAL, Board(1), -2.0), {}),
    ("setIcComGain", (V, 1, -40.0), {}),  # out of range: a failed result
    ("setIcComGain", (7, 1, -5.5), {}),  # no polarisation: the operation's own ValueError
    ("setIcComGain", (H, 1), {}),  # too few
    ("setIcComGain", (H, 1, -5.5, 0), {}),  # too many
    ("setIcComGain", (None, 1, -5.5), {}),  # None where it is not accepted
    ("setIcComGain", (H, "1", -5.5), {}),
    ("setIcComGain", (H, 1.0, -5.5), {}),
    ("setIcComGain", (H, 1, "-5.5"), {}),
    ("setIcComGain", (H, 2**70, -5.5), {}),
    ("setIcComGain", (H,), {"board": 1, "common_gain": -5.5}),
    ("setIcComGain", (H, 1, -5.5), {"polar": V}),
    ("switchChannel", (), {}),  # every default
    ("switchChannel", (3,), {}),
    ("switchChannel", (3, [0], V), {}),  # any object by its truth
    ("switchChannel", (2, Truthless()), {}),
    ("switchChannel", (3, True, None), {}),
    ("switchChannel", (None,), {}),
    ("switchChannel", (2.5,), {}),
    ("switchChannel", (), {"disable": True, "channel": 2}),
    ("getOperatingStatus", (), {}),
    ("getOperatingStatus", (1,), {}),
    ("getOperatingStatus", (), {"x": 1}),
]


class KeptCell(VornetPlon):
    """A cell class of the script's own, which keeps what it made."""

    made = []

    def __init__(self, *args):
        super().__init__(*args)
        KeptCell.made.append(self)


def answer(call):
    """The result of call() as (RetCode, RetMsg, RetData), or the exception it raised as (type, text)."""
    try:
        r = call()
    except Exception as e:  # noqa: BLE001 - the exception is what is compared
        return type(e), str(e)
    assert type(r) is RetType
    return r.RetCode, r.RetMsg, r.RetData


@pytest.fixture
def pair(vornet_rig, vornet_cell):
    """A cell called through a service, and one called on its device object,
    each on a simulator of its own."""
    forwarded = vornet_rig()
    assert forwarded.ret.RetCode is RetCode.OK
    forwarded.sim.received.clear()
    return forwarded, vornet_cell


@pytest.mark.parametrize("name, args, kw", CASES)
def test_a_forwarded_call_answers_as_the_method(pair, caplog, name, args, kw):
    forwarded, (device, sim) = pair
    expected = answer(lambda: getattr(device, name)(*args, **kw))
    caplog.clear()
    with caplog.at_level(logging.ERROR, logger="OrvantaService"):
        got = answer(lambda: getattr(forwarded.svc, name)(forwarded.sn, *args, **kw))
    assert forwarded.sim.lines() == sim.lines()
    if isinstance(expected[0], type):
        # Raised by the method: the service's failure, with the exception logged.
        assert got == (RetCode.ERROR, f"Exception from calling: {name}", None)
        errors = [r for r in caplog.records if r.name.startswith("OrvantaService") and r.levelno == logging.ERROR]
        logged = "\n" + failure_text(errors[-1]).rstrip()
        assert logged.endswith(f"\n{expected[0].__name__}: {expected[1]}")
    else:
        assert got == expected


@pytest.mark.parametrize(
    "name, args, kw",
    [
        ("switchChannel", (), {}),
        ("switchChannel", ("SN-Q", 3, True), {}),  # a positional serial number the keyword replaces goes nowhere
        ("setIcComGain", ("SN-Q", H, 1, -5.5), {}),
        ("setIcComGain", ("SN-Q", H, 1), {"common_gain": -5.5}),
        ("setIcComGain", ("SN-Q", H, 1, -5.5, 0), {}),  # too many
        ("getOperatingStatus", (), {}),
    ],
)
def test_a_serial_number_given_by_keyword(pair, name, args, kw):
    forwarded, (device, sim) = pair
    expected = answer(lambda: getattr(device, name)(*args[1:], **kw))
    got = answer(lambda: getattr(forwarded.svc, name)(*args, sn=forwarded.sn, **kw))
    assert forwarded.sim.lines() == sim.lines()
    if isinstance(expected[0], type):
        assert got == (RetCode.ERROR, f"Exception from calling: {name}", None)
    else:
        assert got == expected


class Text(str):
    """Text of a type of its own, stored apart from its object."""


@pytest.mark.parametrize("sn, given", [("Zelle-Ä1", "Zelle-Ä1"), ("SN1", Text("SN1"))], ids=["non-ASCII", "str subclass"])
def test_serial_numbers_as_any_text_find_their_cell(vornet_rig, sn, given):
    rig = vornet_rig(sn=sn)
    assert rig.ret.RetCode is RetCode.OK
    rig.sim.received.clear()
    assert rig.svc.switchChannel(given, 1, False, H).RetCode is RetCode.OK
    assert rig.svc.getOperatingStatus(given).RetCode is RetCode.OK
    assert len(rig.sim.lines()) == 2


def test_each_forwarded_call_gives_a_result_of_its_own(pair):
    forwarded, _ = pair
    first = forwarded.svc.getOperatingStatus(forwarded.sn)
    second = forwarded.svc.getOperatingStatus(forwarded.sn)
    assert first is not second and first.RetData == second.RetData
    first.RetCode = RetCode.ERROR
    first.RetData["temperature"] = 0
    assert second.RetCode is RetCode.OK and second.RetData["temperature"] != 0


@pytest.fixture
def kept_cell(vornet_rig):
    """A cell of KeptCell brought up through a service: (rig, device)."""
    t = dev.VYXDevType.DEV_VORNET_PLON.value
    dev._registerDevClass(t, __name__, "KeptCell")
    try:
        rig = vornet_rig()
    finally:
        dev._unregisterDevClass(t)
    assert rig.ret.RetCode is RetCode.OK
    return rig, KeptCell.made[-1]


@pytest.mark.parametrize("owner", ["instance", "class of the cell", "class of the family"])
def test_an_operation_given_later_is_the_one_called(kept_cell, monkeypatch, owner):
    rig, device = kept_cell
    assert rig.svc.setIcComGain(rig.sn, H, 1, -5.5).RetCode is RetCode.OK
    rig.sim.received.clear()
    if owner == "instance":
        monkeypatch.setattr(device, "setIcComGain", lambda *a: (owner, a), raising=False)
    else:
        cls = KeptCell if owner == "class of the cell" else VornetPlon
        monkeypatch.setattr(cls, "setIcComGain", lambda self, *a: (owner, a))
    assert rig.svc.setIcComGain(rig.sn, H, 1, -5.5) == (owner, (H, 1, -5.5))
    assert rig.sim.lines() == []
    monkeypatch.undo()
    assert rig.svc.setIcComGain(rig.sn, H, 1, -5.5).RetCode is RetCode.OK
    assert rig.sim.lines() == ["COM_CH_IC_CTRL 0,1,0,7"]
