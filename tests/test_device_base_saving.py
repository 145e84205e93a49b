"""Saving and restoring a device (pickling) and copying one: every attribute
is kept, restoring sends nothing, a copy shares the connection.
"""

import copy
import pickle

import orvanta.vyxdev.device as dev
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.probe_device import ProbeDev, conn, device  # noqa: F401 (fixtures)

State = dev.DevInitState


def test_pickle_round_trip(device):
    device._cmd_list["_extra"] = ("EXTRA", RspType.RSP_INT)
    device._cmd_ending = "\n"
    device._fw_ver = VER("1.0.0.0")
    device._dev_state = State.ST_INIT_OK
    device.user_field = {"a": [1, 2]}
    state = device.__getstate__()
    assert state["sn"] == "SN001" and state["user_field"] == {"a": [1, 2]}
    assert isinstance(state["_cmd_list"], dict)
    restored = pickle.loads(pickle.dumps(device))
    assert type(restored) is ProbeDev
    assert restored.__getstate__().keys() == state.keys()
    assert restored._cmd_list == device._cmd_list
    assert restored._fw_ver.ver == [1, 0, 0, 0]
    assert (restored._dev_state, restored.user_field, restored._logger.name) == (State.ST_INIT_OK, {"a": [1, 2]}, "Dev.SN001")
    restored._extra("5")
    assert restored.connection.lines == ["EXTRA 5\n"]
    assert device.connection.sent == []  # restoring sends nothing


class ArmedName:
    """An attribute name whose __hash__, once armed, empties the map it sits in."""

    def __init__(self, owner):
        self.owner, self.armed = owner, False

    def __hash__(self):
        if self.armed:
            self.owner.clear()
        return 7


def test_saving_keeps_every_attribute_when_a_name_empties_them(device):
    own = vars(device)
    name = ArmedName(own)
    own[name] = ["".join("own")]
    own["later"] = "kept"
    name.armed = True
    del name
    state = device.__getstate__()
    assert [v for k, v in state.items() if isinstance(k, ArmedName)] == [["own"]]
    assert state["later"] == "kept" and state["sn"] == "SN001"


def test_restoring_sets_every_attribute_when_a_setter_empties_the_state(device):
    state = {"noted": {"x": 1}}
    state.update(device.__getstate__())
    noted = {}

    class Noting(ProbeDev):
        @property
        def noted(self):
            return noted

        @noted.setter
        def noted(self, v):
            noted.update(v)
            state.clear()

    shell = Noting.__new__(Noting)
    shell.__setstate__(state)
    assert noted == {"x": 1} and state == {}
    assert (shell.sn, shell._cmd_list) == ("SN001", device._cmd_list)


def test_empty_shell_answers_attribute_lookups():
    shell = ProbeDev.__new__(ProbeDev)
    assert not hasattr(shell, "_setTDD")
    assert not hasattr(shell, "__setstate_hook__")


def test_copy_shares_connection(device):
    twin = copy.copy(device)
    assert twin.connection is device.connection and twin._cmd_list == device._cmd_list
    twin._cmd_list["_only_twin"] = ("X", RspType.RSP_INT)
    assert "_only_twin" not in device._cmd_list
