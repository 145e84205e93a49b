"""The custom-calibration guard (deny_when_custom_calibration): it refuses a
guarded operation while a custom calibration is in use, passes it otherwise,
and keeps the operation's name and parameters.
"""

import inspect

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.probe_device import conn  # noqa: F401 (fixture)


class GuardedDev(dev.Device):
    calls = 0

    @dev.deny_when_custom_calibration
    def setIcChannelGain(self, gain, ic=None, *, polar=None):
        """Sets a gain."""
        GuardedDev.calls += 1
        return RetType(data=(gain, ic, polar))


class PlainHolder:
    @dev.deny_when_custom_calibration
    def op(self, x):
        return RetType(data=x)


def test_guard_refuses_and_passes(conn):
    d = GuardedDev("SN7", "", 1, conn)
    GuardedDev.calls = 0
    ret = d.setIcChannelGain(3, ic=1, polar="H")
    assert ret.RetData == (3, 1, "H") and GuardedDev.calls == 1
    d._is_custom_calibration = True
    ret = d.setIcChannelGain(3)
    assert ret.RetCode is not RetCode.OK and "setIcChannelGain" in ret.RetMsg
    assert GuardedDev.calls == 1
    assert PlainHolder().op(5).RetData == 5  # the flag is read with a default of false


class TruthRaises:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


class RaisingFlagHolder:
    _is_custom_calibration = TruthRaises()

    @dev.deny_when_custom_calibration
    def op(self):
        raise AssertionError("ran although the guard could not read its flag")


@pytest.mark.parametrize("call", [
    lambda: setattr(dev.Device("SN9", "", 1, None), "_is_custom_calibration", TruthRaises()),
    lambda: RaisingFlagHolder().op(),
], ids=["flag setter", "guard"])
def test_a_custom_calibration_flag_whose_truth_test_raises(call):
    with pytest.raises(ZeroDivisionError, match="no truth here"):
        call()


def test_guard_keeps_name_and_parameters():
    op = GuardedDev.setIcChannelGain
    assert op.__name__ == "setIcChannelGain" and op.__doc__ == "Sets a gain."
    assert str(inspect.signature(op)) == "(self, gain, ic=None, *, polar=None)"
    d = GuardedDev("SN8", "", 1, None)
    assert str(inspect.signature(d.setIcChannelGain)) == "(gain, ic=None, *, polar=None)"
