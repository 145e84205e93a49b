"""Enumeration arguments are looked up as the enumeration's own call looks
them up: a value equal to a member (0.0, Fraction(0, 1), Decimal('0'), a
NumPy number, True) is that member, and the instrument gets the same lines
and the caller the same result as for the member itself; what the call
refuses is refused with the call's own exception and message, and nothing is
sent. One operation of each family that takes an enumeration, converted in
the bindings or in the core, and every one of the Ostra's."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from orvanta.VYXPublic import (POLARIZATION, POLARIZATION_TYPE, UD_LO_CONFIG, UD_REF, UD_SN_TYPE, UDState, CellRFMode,
                               RFMode)
from orvanta.vyxdev.DevOstra import _TMode
from sim.outcomes import outcome


def values(number, none):
    """The odd values of a member's number, then values no member has (None
    where the parameter is bound to take it: elsewhere the call's signature
    refuses it before any conversion)."""
    return [float(number), Fraction(number, 1), Decimal(number), np.float64(number), np.int64(number),
            np.int32(number), True, 7.5, "TX"] + ([None] if none else [])


# ---- one device per family, with the lines its simulator received ------------------------

def converter(request, cls_name=None):
    from sim.converter import HollinSim, JornSim, brought_up

    sims = request.getfixturevalue("converter_sims")
    request.getfixturevalue("workdir")
    if cls_name == "Jorn":
        from orvanta.vyxdev.DevJorn import Jorn
        sim = sims(cls=JornSim)
        return brought_up(sim, cls=Jorn), sim
    if cls_name == "Hollin":
        from orvanta.vyxdev.DevHollin import Hollin
        sim = sims(cls=HollinSim)
        return brought_up(sim, cls=Hollin), sim
    sim = sims()
    return brought_up(sim), sim


def lumo(request):
    rig = request.getfixturevalue("lumo_rig")("LazyLumo")
    return rig.device, rig.sim


def edition(request, name):
    from orvanta.vyxdev import DevVornet

    return request.getfixturevalue("edition")(getattr(DevVornet, name))


class TableSim:
    """A beam table has no instrument: nothing is ever received."""
    received = ()


def table(request):
    return request.getfixturevalue("beam_store"), TableSim()


def ostra(request):
    """An Ostra object on its own connection, past the fast-beam gate, whose
    second polarisation's transmit path reads back powers and a beam for the
    estimate."""
    rig = request.getfixturevalue("ostra_beam_rig")()
    rig.sim.lo_freq = "21000000"
    rig.sim.ele_power[1] = "0," + ",".join(["0"] * 64)
    rig.sim.beam_angle["1"] = "0.0,0.0"
    d = rig.device()
    d.getFastBeamPattern(0)
    return d, rig.sim


FAMILIES = {
    "converter": converter,
    "Jorn": lambda r: converter(r, "Jorn"),
    "Hollin": lambda r: converter(r, "Hollin"),
    "Lumo": lumo,
    "Vornet": lambda r: r.getfixturevalue("vornet_cell"),
    "VornetQemra": lambda r: edition(r, "VornetQemra"),
    "VornetTrevik": lambda r: edition(r, "VornetTrevik"),
    "table": table,
    "Ostra": ostra,
}

# family, operation, the call with the argument in its place, the enumeration,
# the number of the member the odd values stand for, whether None reaches it.
OPERATIONS = [
    ("converter", "setRefSource", lambda d, v: d.setRefSource(v), UD_REF, 0, True),
    ("Jorn", "querySN", lambda d, v: d.querySN(v), UD_SN_TYPE, 1, True),
    ("Jorn", "setLOConfig", lambda d, v: d.setLOConfig(v), UD_LO_CONFIG, 1, True),
    ("Hollin", "getUDState", lambda d, v: d.getUDState(v), UDState, 1, True),
    ("Lumo", "getChannelSwitch", lambda d, v: d.getChannelSwitch(v), RFMode, 0, False),
    ("Vornet", "setIcComGain", lambda d, v: d.setIcComGain(v, 1, -5.0), POLARIZATION, 1, True),
    ("Vornet", "getChannelSwitch", lambda d, v: d.getChannelSwitch(CellRFMode.RX, v), POLARIZATION, 2, False),
    ("Vornet", "getOperatingConfig", lambda d, v: d.getOperatingConfig(v), CellRFMode, 0, True),
    ("VornetQemra", "setRefSource", lambda d, v: d.setRefSource(v), UD_REF, 1, True),
    ("VornetQemra", "setAmpAttenuation", lambda d, v: d.setAmpAttenuation(v), CellRFMode, 0, True),
    ("VornetQemra", "setAmpAttenuation polar", lambda d, v: d.setAmpAttenuation(CellRFMode.TX, v), POLARIZATION, 1,
     True),
    ("VornetTrevik", "setBeamAngle", lambda d, v: d.setBeamAngle(0, 0, 0, v), POLARIZATION, 2, True),
    ("table", "getBeamPattern", lambda d, v: d.getBeamPattern(v, 1), RFMode, 1, True),
    ("Ostra", "getAntEleEirpList", lambda d, v: d.getAntEleEirpList(v), _TMode, 1, True),
    ("Ostra", "getBficPdetList", lambda d, v: d.getBficPdetList(v), _TMode, 3, False),
    ("Ostra", "_setThetaPhiBeam", lambda d, v: d._setThetaPhiBeam(v, 10, 20, 5, 0), _TMode, 0, False),
    ("Ostra", "_setAzElBeam", lambda d, v: d._setAzElBeam(v, 10, 20, 5, 0), _TMode, 2, False),
    ("Ostra", "estimateEIRP", lambda d, v: d.estimateEIRP(v), POLARIZATION_TYPE, 1, False),
    ("Ostra", "getFastBeamGain", lambda d, v: d.getFastBeamGain(v, 5), RFMode, 1, True),
    ("Ostra", "setFastBeamGain", lambda d, v: d.setFastBeamGain(v, 5, True, 2, 1), RFMode, 1, True),
]


def sent(sim):
    lines = list(sim.received)
    if hasattr(sim.received, "clear"):
        sim.received.clear()
    return lines


@pytest.mark.parametrize("family, name, call, enum, number, none", OPERATIONS,
                         ids=[f"{o[0]}.{o[1]}" for o in OPERATIONS])
def test_odd_values_are_what_the_enumeration_makes_of_them(request, family, name, call, enum, number, none):
    d, sim = FAMILIES[family](request)
    sent(sim)
    member_taken = 0
    for value in values(number, none):
        try:
            member = enum(value)
        except Exception as e:
            # Refused with the call's own exception, before anything is sent.
            with pytest.raises(type(e)) as raised:
                call(d, value)
            assert str(raised.value) == str(e), value
            assert sent(sim) == [], value
            continue
        expected = outcome(lambda: call(d, member))
        expected_lines = sent(sim)
        assert (outcome(lambda: call(d, value)), sent(sim)) == (expected, expected_lines), value
        member_taken += 1
    # The values equal to a member are taken as it (NumPy's, Decimal's, ...).
    assert member_taken >= 6
