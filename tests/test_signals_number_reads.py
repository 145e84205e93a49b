"""A script's number that a binding reads (a frequency, a user delay, a
reply kind given as a number, a value carried as the object it is) runs its own Python code (__float__,
__index__) the guarded way: a Ctrl-C raised there is the caller's stop,
never taken for a value of the wrong kind."""

import pytest

from orvanta.VYXCommService import VYXCommService
from orvanta.VYXUtils import _RspType
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager


class FloatStops:
    def __float__(self):
        raise KeyboardInterrupt


class IndexStops:
    def __index__(self):
        raise KeyboardInterrupt


STOPS = {
    "a frequency's __float__": lambda: CalibrationTableManager("S1", FloatStops(), lambda: (1, 1, 4)),
    "a user delay's __float__": lambda: VYXCommService().sendDevice("SN1", "ID?\r\n", _RspType.RSP_NONE,
                                                                    FloatStops()),
    "a reply kind's __index__": lambda: VYXCommService().sendDevice("SN1", "ID?\r\n", IndexStops()),
    # Carried as the object it is, its integer read once as it is taken.
    "a carried value's __index__": lambda: VYXCommService().sendDevice("SN1", IndexStops()),
}


@pytest.mark.parametrize("call", STOPS.values(), ids=list(STOPS))
def test_a_ctrl_c_in_a_numbers_own_code_is_the_callers_stop(call):
    with pytest.raises(KeyboardInterrupt):
        call()

