"""Arguments a Lumo operation refuses are refused before the operation runs:
the error is the kind and text the binding raises for that parameter, and
no line reaches the instrument."""

import re

import pytest

from orvanta.VYXPublic import CellRFMode, RetCode, RFMode


@pytest.fixture
def lazy(lumo_rig):
    r = lumo_rig("LazyLumo")
    assert r.device is not None
    return r


@pytest.mark.parametrize(
    "operation, args, kind, message",
    [
        ("setOperatingFreq", ("28",), TypeError, "freq must be an integer or a float"),
        ("setOperatingFreq", (True,), TypeError, "freq must be an integer or a float"),
        ("setRFMode", ("TX",), TypeError, "mode must be an RFMode or CellRFMode member or an integer"),
        ("setRFMode", (RFMode.TX, (1, 2)), TypeError, "slots must be a list or None"),
        ("exportDevLog", (b".",), TypeError, "a path must be text"),
        ("_checkDR", (7, 1.0), ValueError, "7 is not a valid RFMode"),
        ("_checkDR", (RFMode.TX, 1.0, "H"), ValueError, "'H' is not a valid POLARIZATION"),
        ("_checkCommonGain", (CellRFMode.STANDBY, 1, 0.0), ValueError, f"{CellRFMode.STANDBY!r} is not a valid RFMode"),
        ("_Lumo__checkELEDR", (1.0, (1.0, 2.0)), TypeError, "gain must be a list, not <class 'tuple'>"),
        ("_setDevConfig", (1, 1, 3, 0), AttributeError, "'int' object has no attribute 'name'"),
        ("_checkBeam", (RFMode.TX, 0, 0, 0, "H"), ValueError, "'H' is not a valid POLARIZATION"),
        ("_syncBeamPatternTable", ("TX", 1, 1), ValueError, "'TX' is not a valid RFMode"),
    ],
)
def test_refused_arguments_never_reach_the_instrument(lazy, operation, args, kind, message):
    with pytest.raises(kind, match="^" + re.escape(message) + "$"):
        getattr(lazy.device, operation)(*args)
    assert list(lazy.sim.received) == []


@pytest.mark.parametrize("value", ["28", True, 2j])
def test_frequency_attribute_takes_numbers_only(lazy, value):
    before = lazy.device._freq
    with pytest.raises(TypeError, match="^_freq must be an integer or a float$"):
        lazy.device._freq = value
    assert lazy.device._freq == before


@pytest.mark.parametrize(
    "mode, slots, stored",
    [
        (RFMode.RX, None, RFMode.RX),
        (CellRFMode.STANDBY, None, CellRFMode.STANDBY),
    ],
)
def test_accepted_modes_are_stored_as_the_members_given(lazy, mode, slots, stored):
    assert lazy.device.setRFMode(mode, slots).RetCode is RetCode.OK
    assert lazy.device._rf_mode is stored
