"""The Device base's command table: keys looked up as attributes, the table a
subclass builds through its hook, the table as a mapping and the entries it
refuses, and the arguments a device is made with.
"""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import DevInterface, RetCode
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.probe_device import ProbeDev, conn, device  # noqa: F401 (fixtures)

State = dev.DevInitState


class ChildDev(ProbeDev):
    def __init__(self, *args):
        super().__init__(*args)
        self.child_attr = "set after the base"

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_setTDD"] = ("TDD_V2", RspType.RSP_STRING)
        del self._cmd_list["_qLoaderVer"]


class BareDev(dev.Device):
    """Fills its table without the parent's keys."""

    def _initDevCmd(self):
        self._cmd_list["_qSN"] = ("SN?", RspType.RSP_STRING)


def test_method_wins_over_key(device, conn):
    assert device.queryTCEnable().RetData == "method"
    assert conn.sent == []
    device._invoke("queryTCEnable")
    assert conn.lines == ["QUERY_TC\r\n"]
    assert device._invoke("_nope").RetCode is RetCode.ERROR_METHOD_NOT_FOUND


def test_keys_are_attributes_only_while_registered(device):
    assert hasattr(device, "_setTDD") and device._setTDD.__name__ == "_setTDD"
    assert not hasattr(device, "_unknownKey")
    with pytest.raises(AttributeError):
        device._unknownKey("1")
    # a name is the whole text: nothing past a NUL is dropped, and a name
    # with no UTF-8 form is simply not there
    assert not hasattr(device, "_setTDD\x00more")
    with pytest.raises(AttributeError, match="has no attribute"):
        getattr(device, "\ud800")
    del device._cmd_list["_setTDD"]
    assert not hasattr(device, "_setTDD")
    with pytest.raises(AttributeError):
        device.__no_such_dunder__  # noqa: B018


def test_table_order_and_overrides(conn):
    d = ChildDev("SN2", "addr", 1, conn)
    keys = list(d._cmd_list)
    base = ["_qFWVer", "_qHWVer", "_qMAC", "_querySN", "_queryStaticIP", "_setDFUMode"]
    assert keys[:6] == base and "_qLoaderVer" not in keys
    assert d._cmd_list["_setTDD"] == ("TDD_V2", RspType.RSP_STRING)
    assert d.child_attr == "set after the base"
    assert ProbeDev.seen_during_init == ("Dev.SN2", "little", True)
    assert not hasattr(d, "_qLoaderVer")


class CountingDev(dev.Device):
    """Overrides that call their parent's implementation."""

    def __init__(self, *args):
        self.calls = []  # set before the base runs the table hook
        super().__init__(*args)

    def _initDevCmd(self):
        self.calls.append("_initDevCmd")
        super()._initDevCmd()

    def _instanceInit(self, is_custom_calibration=False):
        self.calls.append("_instanceInit")
        return super()._instanceInit(is_custom_calibration)

    def queryFWVer(self):
        self.calls.append("queryFWVer")
        return super().queryFWVer()


class CountingChild(CountingDev):
    pass


@pytest.mark.parametrize("cls", [CountingDev, CountingChild])
def test_overrides_reach_the_base_once(conn, cls):
    d = cls("SN11", "", 1, conn)
    assert d.calls == ["_initDevCmd"]
    assert d._instanceInit(False).RetCode is RetCode.OK
    assert d.queryFWVer().RetCode is RetCode.OK
    d._initDevCmd()
    assert d.calls == ["_initDevCmd", "_instanceInit", "queryFWVer", "_initDevCmd"]
    assert conn.lines == ["GET_FW_VER\r\n"]
    assert d._dev_state is State.ST_INIT_OK


class BrokenDev(dev.Device):
    def _initDevCmd(self):
        raise RuntimeError("bad table")


def test_hook_failure_leaves_no_device(conn):
    with pytest.raises(RuntimeError, match="bad table"):
        BrokenDev("SN10", "", 1, conn)
    assert conn.sent == []


def test_subclass_may_skip_parent_keys(conn):
    d = BareDev("SN3", "", 1, conn)
    assert list(d._cmd_list) == ["_qSN"]
    assert d.queryFWVer().RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    assert conn.sent == []


def test_table_as_a_mapping(device, conn):
    t = device._cmd_list
    assert t.get("_setTDD") == ("TDD", RspType.RSP_INT) and t.get("_none") is None
    assert t.pop("_setGain") == ("GAIN:", RspType.RSP_INT) and t.pop("_setGain", "gone") == "gone"
    with pytest.raises(KeyError):
        t.pop("_setGain")
    t.update({"_a": ("A", RspType.RSP_STRING), "_setTDD": ["TDD2", RspType.RSP_INT]})
    assert t["_setTDD"] == ("TDD2", RspType.RSP_INT) and list(t)[-1] == "_a"
    assert len(t) == len(t.keys()) == len(t.values()) == len(dict(t.items()))
    assert t == t.copy() and eval(repr(t), {"_RspType": RspType}) == t.copy()
    device._cmd_list = {"_only": ("ONLY", RspType.RSP_INT)}
    assert list(device._cmd_list) == ["_only"] and not hasattr(device, "_setTDD")
    device._only()
    assert conn.lines == ["ONLY\r\n"]


@pytest.mark.parametrize(
    "entry, error",
    [(("CMD",), ValueError), ("CMD", TypeError), ((5, RspType.RSP_INT), TypeError), (("CMD", 99), ValueError)],
)
def test_bad_table_entries(device, entry, error):
    with pytest.raises(error):
        device._cmd_list["_x"] = entry
    assert "_x" not in device._cmd_list


def test_constructor_arguments_and_attributes(conn):
    d = dev.Device("SN4", "/dev/ttyUSB0", 15, conn, DevInterface.COMPORT)
    assert (d.sn, d.address, d.devtype, d.connection) == ("SN4", "/dev/ttyUSB0", 15, conn)
    assert d._dev_interface is DevInterface.COMPORT and d.is_web_mode is False
    assert (d._endian, d._cmd_ending, d._dfu_support, d._fpga_support) == ("little", "\r\n", False, False)
    assert d._fw_ver == VER("0")
    d.anything = [1]  # scripts and subclasses set their own attributes
    assert d.anything == [1]


DEVICE_MODULES = ["device", "DevLumo", "DevPellin", "DevMirel", "DevSarn", "DevUpDown", "DevHollin", "DevJorn",
                  "DevVesk", "DevPowerDetector"]


def device_classes():
    import importlib

    found = {}
    for name in DEVICE_MODULES:
        module = importlib.import_module("orvanta.vyxdev." + name)
        for cls in vars(module).values():
            if isinstance(cls, type) and issubclass(cls, dev.Device) and cls.__module__ == module.__name__:
                found[cls.__qualname__] = cls
    return found


@pytest.mark.parametrize("name", sorted(device_classes()))
def test_device_classes_take_their_creation_arguments_by_position_only(name):
    cls = device_classes()[name]
    with pytest.raises(TypeError):
        cls(sn="SN4", address="", devtype=15, connection=None)
    with pytest.raises(TypeError):
        cls("SN4", "", 15, connection=None)


@pytest.mark.parametrize("call", [
    lambda d: d._cmd_list.__setitem__("_x", ("\ud800", RspType.RSP_INT)),
    lambda d: d._cmd_list.update({"_x": ("TDD\udcff", RspType.RSP_INT)}),
    lambda d: d._cmd_list.update({"\ud800": ("TDD", RspType.RSP_INT)}),
    lambda d: setattr(d, "_cmd_list", {"\ud800": ("TDD", RspType.RSP_INT)}),
], ids=["entry", "update entry", "update key", "whole table"])
def test_command_text_without_a_utf8_form(device, call):
    before = dict(device._cmd_list)
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        call(device)
    assert dict(device._cmd_list) == before and "\ud800" not in device._cmd_list


def test_a_command_table_key_that_is_no_text(device):
    with pytest.raises(TypeError, match="a command key must be str, not int"):
        device._cmd_list = {5: ("TDD", RspType.RSP_INT)}
