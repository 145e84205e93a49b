"""The Device base: command table, keyed calls, sending, state and version
checks, class look-up, the custom-calibration guard, saving and restoring.

Devices talk to a recording connection (a Python subclass of DevConnection)
that keeps every line it is handed and answers with scripted results.
"""

import copy
import enum
import inspect
import logging
import math
import pickle
import sys
import types

import pytest

import orvanta.vyxdev.device as dev
from sim.command_line import split_line, values
from sim.recording_conn import RecordingConn
from orvanta.VYXPublic import DevInterface, RetCode
from orvanta.VYXUtils import VER, RetType
from orvanta.VYXUtils import _RspType as RspType

State = dev.DevInitState


class ProbeDev(dev.Device):
    """A device class of the tests: a few keys of its own."""

    seen_during_init = None

    def _initDevCmd(self):
        super()._initDevCmd()
        # What the hook can rely on while it runs.
        ProbeDev.seen_during_init = (self._logger.name, self._endian, "_qFWVer" in self._cmd_list)
        self._cmd_list["_setTDD"] = ("TDD", RspType.RSP_INT)
        self._cmd_list["_setFastBeamMode"] = ("FAST_BEAM_MODE_", RspType.RSP_INT)
        self._cmd_list["_setExtSPI"] = ("ExternalSPI:EN_", RspType.RSP_INT)
        self._cmd_list["_setPattern"] = ("SET_PATTERN", RspType.RSP_STRING)
        self._cmd_list["_setPatternIdData"] = (b"SET_PATTERN_ID_DATA", RspType.RSP_LIST)
        self._cmd_list["_queryICMode"] = ("QUERY_TDD", RspType.RSP_STRING)
        self._cmd_list["queryTCEnable"] = ("QUERY_TC", RspType.RSP_INT)
        self._cmd_list["_setGain"] = ("GAIN:", RspType.RSP_INT)

    def queryTCEnable(self):
        return RetType(data="method")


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


class UserMode(enum.IntEnum):
    A = 1
    B = 2


class UserText(str):
    pass


class UserReal(float):
    pass


@pytest.fixture
def conn():
    return RecordingConn()


@pytest.fixture
def device(conn):
    return ProbeDev("SN001", "10.77.0.9", dev.VYXDevType.DEV_OSTRA.value, conn)


# ---- command lines -----------------------------------------------------------


@pytest.mark.parametrize(
    "key, arg, line",
    [
        ("_setTDD", "1,2", "TDD 1,2\r\n"),
        ("_setTDD", None, "TDD\r\n"),
        ("_queryICMode", "", "QUERY_TDD\r\n"),
        ("_setFastBeamMode", True, "FAST_BEAM_MODE_1\r\n"),
        ("_setExtSPI", False, "ExternalSPI:EN_0\r\n"),
        ("_setGain", 2.5, "GAIN:2.5\r\n"),
        ("_setGain", 3.0, "GAIN:3.0\r\n"),
        ("_setTDD", 7, "TDD 7\r\n"),
        ("_setTDD", -1, "TDD -1\r\n"),
        ("_setPattern", [5, 256], "SET_PATTERN 5,256\r\n"),
        ("_setPattern", (1, (2, 3)), "SET_PATTERN 1,2,3\r\n"),
        ("_setPattern", [True, 0.5, "x"], "SET_PATTERN 1,0.5,x\r\n"),
        ("_setTDD", RetCode.ERROR, f"TDD {RetCode.ERROR.value}\r\n"),
        ("_setTDD", [UserMode.B, UserText("x")], "TDD 2,x\r\n"),
        ("_setGain", UserReal(0.25), "GAIN:0.25\r\n"),
    ],
)
def test_key_call_line(device, conn, key, arg, line):
    ret = getattr(device, key)() if arg is None else getattr(device, key)(arg)
    assert ret.RetCode is RetCode.OK
    assert conn.lines == [line]
    assert conn.sent[0][1] is device._cmd_list[key][1]


def test_lines_split_back_by_the_simulator_rule(device, conn):
    commands = [text for text, _ in device._cmd_list.values() if isinstance(text, str)]
    device._setTDD("1,0,5")
    device._setFastBeamMode(True)
    device._setPattern([5, 256])
    device._queryICMode()
    assert [split_line(line, commands) for line in conn.lines] == [
        ("TDD", "1,0,5"),
        ("FAST_BEAM_MODE_", "1"),
        ("SET_PATTERN", "5,256"),
        ("QUERY_TDD", None),
    ]
    assert values(split_line(conn.lines[0], commands)[1]) == ["1", "0", "5"]


def test_bytes_command_joins_block_unchanged(device, conn):
    block = b"#3128\x01\x02\r\n"
    device._setPatternIdData(block)
    device._setPatternIdData()
    assert conn.lines == [b"SET_PATTERN_ID_DATA " + block, b"SET_PATTERN_ID_DATA"]
    assert conn.sent[0][1] is RspType.RSP_LIST


@pytest.mark.parametrize(
    "key, arg",
    [
        ("_setTDD", "1\r\nRESET"),
        ("_setTDD", "1\n"),
        ("_setTDD", "a\rb"),
        ("_setTDD", "1\t2"),
        ("_setTDD", "\x00"),
        ("_setTDD", "\x7f"),
        ("_setPattern", [1, "2\n3"]),
        ("_setPattern", [1, None]),
        ("_setGain", math.nan),
        ("_setGain", math.inf),
        ("_setTDD", {"a": 1}),
        ("_setTDD", b"raw"),
        ("_setTDD", object()),
    ],
)
def test_refused_arguments_send_nothing(device, conn, key, arg):
    ret = getattr(device, key)(arg)
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert conn.sent == []


def _holds_itself():
    v = [1]
    v.append(v)
    return v


def _too_deep():
    v = [1]
    for _ in range(30_000):
        v = [v]
    return v


@pytest.mark.parametrize("make, error", [(_holds_itself, ValueError), (_too_deep, RecursionError)])
def test_arguments_nested_without_end_raise_and_send_nothing(device, conn, make, error):
    with pytest.raises(error):
        device._setPattern(make())
    with pytest.raises(error):
        device._sendCMD(make(), RspType.RSP_INT)
    assert conn.sent == []


@pytest.mark.parametrize("length, pos", [
    *((23, pos) for pos in (0, 6, 7, 8, 15, 16, 22)),
    # Shorter than one sixteen-byte step, exactly one, and several with a
    # tail that the last step overlaps.
    *((12, pos) for pos in (0, 7, 8, 11)),
    *((16, pos) for pos in (0, 15)),
    *((41, pos) for pos in (0, 15, 16, 24, 31, 32, 40)),
])
def test_send_cmd_refuses_exactly_the_control_characters(device, conn, length, pos):
    # Every code point below 0x80 and a few beyond, at places on both sides
    # of the steps of the scan.
    for cp in [*range(0x80), 0x85, 0xA0, 0xFF, 0x2028]:
        line = ("ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 2)[:length]
        line = line[:pos] + chr(cp) + line[pos + 1:]
        conn.sent.clear()
        ret = device._sendCMD(line, RspType.RSP_INT)
        control = cp < 0x20 or cp == 0x7F
        assert (ret.RetCode is RetCode.ERROR_INVALID_PARAMETER) == control, hex(cp)
        assert conn.lines == ([] if control else [line + "\r\n"]), hex(cp)


def test_send_cmd_line_rules(device, conn):
    device._sendCMD("LINE 1", RspType.RSP_INT)
    device._cmd_ending = "\n"  # read at send time
    device._sendCMD("LINE 2", RspType.RSP_STRING, False)
    device._sendCMD(b"\x01\x02", RspType.RSP_LIST)
    assert conn.sent == [
        ("LINE 1\r\n", RspType.RSP_INT, 0.01),
        ("LINE 2\n", RspType.RSP_STRING, 0.0),
        (b"\x01\x02", RspType.RSP_LIST, 0.01),
    ]
    for bad in ("A\r\nB", "A\n"):
        assert device._sendCMD(bad, RspType.RSP_INT).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert device._sendCMD(5, RspType.RSP_INT).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert len(conn.sent) == 3


def test_user_delay_reaches_connection(device, conn):
    device._setTDD("1", user_delay=2)
    device._setTDD(user_delay=0)
    assert [d for _, _, d in conn.sent] == [2.0, 0.0]


def test_replies_come_back_unchanged(device):
    failed = RetType(RetCode.ERROR_SEND_CMD, "Invalid command")
    device.connection.replies = [RetType(data="v1.2.3"), failed]
    ok = device._queryICMode()
    assert (ok.RetCode, ok.RetData) == (RetCode.OK, "v1.2.3")
    ret = device._setTDD("1")
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD, "Invalid command", None)


def test_connection_failure_is_a_result(device, conn):
    conn.replies = [RuntimeError("link down")]
    ret = device._setTDD("1")
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert "link down" in ret.RetMsg


def test_no_connection():
    d = ProbeDev("SN9", "", 1, None)
    assert d._setTDD("1").RetCode is RetCode.ERROR_COMM_NOT_INIT


def test_replaced_connection_takes_later_sends(device, conn):
    other = RecordingConn()
    device.connection = other
    device._setTDD("1")
    assert conn.sent == [] and other.lines == ["TDD 1\r\n"]


# ---- key look-up -------------------------------------------------------------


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
    lambda d: d._sendCMD("TDD", RspType.RSP_INT, "soon"),
    lambda d: d._invoke("_setTDD", "1", [0.5]),
    lambda d: d._setTDD("1", object()),
], ids=["_sendCMD", "_invoke", "key call"])
def test_a_user_delay_that_is_no_number(device, conn, call):
    with pytest.raises(TypeError, match=r"user_delay must be a number or None, not (str|list|object)"):
        call(device)
    assert conn.lines == []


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


class TextAnsweringConn(RecordingConn):
    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        return "ok"


def test_a_connection_that_answers_no_result(caplog):
    d = dev.Device("SN9", "", 1, TextAnsweringConn())
    ret = d._sendCMD("TDD")
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_SEND_CMD, "Exception while sending command: sendCmd()'s result must be RetType, not str")
    logged = [r for r in caplog.records if r.name == "Dev.SN9" and r.exc_info]
    assert [r.exc_info[0] for r in logged] == [TypeError]


def test_a_command_table_key_that_is_no_text(device):
    with pytest.raises(TypeError, match="a command key must be str, not int"):
        device._cmd_list = {5: ("TDD", RspType.RSP_INT)}


# ---- state ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "current, asked, reached",
    [
        (State.ST_COMM, State.ST_COMM, True),
        (State.ST_COMM, State.ST_DEV_INIT, False),
        (State.ST_CALI_TABLE, State.ST_COMM, True),
        (State.ST_CALI_TABLE, State.ST_AAKIT_TABLE, False),
        (State.ST_INIT_OK, State.ST_AAKIT_TABLE, True),
        (None, State.ST_COMM, False),
    ],
)
def test_check_state(device, current, asked, reached):
    device._dev_state = current
    assert device._checkState(asked) is reached


def test_bring_up(device, conn):
    assert device._dev_state is State.ST_COMM
    ret = device._instanceInit(True)
    assert ret.RetCode is RetCode.OK and device._dev_state is State.ST_INIT_OK
    assert device._is_custom_calibration is True
    device._dev_state = None
    assert device._instanceInit(False).RetCode is RetCode.ERROR_INIT_OBJECT


# ---- versions ---------------------------------------------------------------------


def test_version_queries(device, conn):
    conn.replies = [RetType(data="1.0.2"), RetType(data="HW1"), RetType(data="SN001")]
    assert device.queryFWVer().RetData == "1.0.2"
    assert device.queryHWVer().RetData == "HW1"
    assert device.querySN().RetData == "SN001"
    assert conn.sent == [
        ("GET_FW_VER\r\n", RspType.RSP_STRING, 0.01),
        ("GET_HW_VER\r\n", RspType.RSP_STRING, 0.01),
        ("GET_SN\r\n", RspType.RSP_STRING, 0.01),
    ]


@pytest.mark.parametrize(
    "fw, minimum, ok",
    [
        ("0", "0.1.0.6", False),
        ("0.1.0.5", "0.1.0.6", False),
        ("0.1.0.6", "0.1.0.6", True),
        ("1.0.0", "1.0.0.2", False),
        ("1.0.0.0", "1.0.0", True),
        ("1.10.0", "1.9.9", True),
    ],
)
def test_check_fw_version(device, fw, minimum, ok):
    device._fw_ver = VER(fw)
    ret = device.checkFWVersion(VER(minimum))
    assert (ret.RetCode is RetCode.OK) is ok
    if not ok:
        assert ret.RetCode is RetCode.ERROR_FW_NOT_SUPPORT


def test_check_fpga_version(device):
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is not RetCode.OK  # no FPGA on this device
    device._fpga_support = True
    device._fpga_ver = VER("0.2.4.3")
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    device._fpga_ver = VER("0.2.5")
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is RetCode.OK


def test_check_hw_version(device, conn):
    assert device.checkHWVersion([VER("1.0")], check_version=VER("1.0")).RetCode is RetCode.OK
    assert device.checkHWVersion([VER("1.0")], check_version=VER("0.9")).RetCode is not RetCode.OK
    assert device.checkHWVersion([VER("2.0"), VER("1.5")], check_version=VER("1.6")).RetCode is RetCode.OK
    assert conn.sent == []
    conn.replies = [RetType(data="0.9"), RetType(RetCode.ERROR_SEND_CMD, "timeout")]
    assert device.checkHWVersion([VER("1.0")]).RetCode is not RetCode.OK
    assert device.checkHWVersion([VER("1.0")]).RetCode is RetCode.ERROR_SEND_CMD
    assert conn.lines == ["GET_HW_VER\r\n"] * 2


# ---- device types and class look-up ------------------------------------------------

CLASSES = {
    "DEV_VESK_USB": ("orvanta.vyxdev.DevVesk", "Vesk"),
    "DEV_UD_00E": ("orvanta.vyxdev.DevHollin", "Hollin"),
    "DEV_UD_00F": ("orvanta.vyxdev.DevHollin", "Hollin"),
    "DEV_JORN": ("orvanta.vyxdev.DevJorn", "Jorn"),
    "DEV_CONVERTER": ("orvanta.vyxdev.DevUpDown", "UDConverter"),
    "DEV_PD_COMPORT": ("orvanta.vyxdev.DevPowerDetector", "PD"),
    "DEV_PELLIN": ("orvanta.vyxdev.DevPellin", "Pellin"),
    "DEV_PELLIN_26A": ("orvanta.vyxdev.DevPellin", "Pellin26A"),
    "DEV_PELLIN_28A": ("orvanta.vyxdev.DevPellin", "Pellin28A"),
    "DEV_PELLIN_39A": ("orvanta.vyxdev.DevPellin", "Pellin39A"),
    "DEV_MIREL": ("orvanta.vyxdev.DevMirel", "Mirel"),
    "DEV_MIREL_26A": ("orvanta.vyxdev.DevMirel", "Mirel26A"),
    "DEV_MIREL_28A": ("orvanta.vyxdev.DevMirel", "Mirel28A"),
    "DEV_MIREL_28A_KQ": ("orvanta.vyxdev.DevMirel", "Mirel28A"),
    "DEV_MIREL_39A": ("orvanta.vyxdev.DevMirel", "Mirel39A"),
    "DEV_SARN": ("orvanta.vyxdev.DevSarn", "Sarn"),
    "DEV_SARN_26A": ("orvanta.vyxdev.DevSarn", "Sarn26A"),
    "DEV_SARN_28A": ("orvanta.vyxdev.DevSarn", "Sarn28A"),
    "DEV_SARN_28A_KQ": ("orvanta.vyxdev.DevSarn", "Sarn28A"),
    "DEV_SARN_39A": ("orvanta.vyxdev.DevSarn", "Sarn39A"),
    "DEV_VORNET": ("orvanta.vyxdev.DevVornet", "Vornet"),
    "DEV_VORNET_PLON": ("orvanta.vyxdev.DevVornet", "VornetPlon"),
    "DEV_VORNET_TREVIK": ("orvanta.vyxdev.DevVornet", "VornetTrevik"),
    "DEV_VORNET_QEMRA": ("orvanta.vyxdev.DevVornet", "VornetQemra"),
    "DEV_OSTRA": ("orvanta.vyxdev.DevOstra", "Ostra"),
    "DEV_RIS_CONTROLLER": ("orvanta.vyxdev.risdevice", "RISController"),
    "DEV_RIS_RDTOOL": ("orvanta.vyxdev.risdevice", "RISRdtool"),
    "DEV_LUMO": ("orvanta.vyxdev.DevLumo", "Lumo"),
}


def test_device_types():
    T = dev.VYXDevType
    assert T.DEV_VESK_USB.value == 23 and T(23) is T.DEV_VESK_USB
    values = [m.value for m in T]
    assert len(set(values)) == len(values) and 0 not in values and -1 not in values
    assert all(m for m in T)  # every member tests true
    assert {m.name for m in T} == set(CLASSES)
    hollin = {n for n in CLASSES if CLASSES[n][1] == "Hollin"}
    assert {m.name for m in T if m.name.startswith("DEV_UD_")} == hollin
    for bad in (0, -1, 999):
        with pytest.raises(ValueError):
            T(bad)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_class_of_every_type(conn, name, monkeypatch):
    number = dev.VYXDevType[name].value
    d = dev.Device("SN5", "", number, conn)
    assert d._getCurrentDevClassInfo() == CLASSES[name]
    # The module is imported by name when asked for.
    module = types.ModuleType(CLASSES[name][0])
    monkeypatch.setitem(sys.modules, CLASSES[name][0], module)
    assert dev.getDevClassInfo(number) == (module, CLASSES[name][1])
    assert dev.getDevClassInfo(dev.VYXDevType[name]) == (module, CLASSES[name][1])


def test_unknown_type_gives_a_pair(conn):
    assert dev.getDevClassInfo(999) == (None, None)
    assert dev.getDevClassInfo(-1) == (None, None)
    assert dev.Device("SN6", "", 999, conn)._getCurrentDevClassInfo() == (None, None)
    with pytest.raises(TypeError):
        dev.getDevClassInfo("23")


def test_states_are_ordered():
    assert [m.name for m in State] == ["ST_COMM", "ST_DEV_INIT", "ST_CALI_TABLE", "ST_AAKIT_TABLE", "ST_INIT_OK"]
    assert sorted(State, key=lambda m: m.value) == list(State)


# ---- custom-calibration guard ------------------------------------------------------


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


# ---- angles --------------------------------------------------------------------


@pytest.mark.parametrize(
    "az, el, theta, phi",
    [(0, 0, 0, 0), (30, 0, 30, 0), (0, 30, 30, 90), (-30, 0, 30, 180), (0, -30, 30, 270), (45, 45, 60, 54.7356103)],
)
def test_azel_thetaphi(device, az, el, theta, phi):
    t, p = device._convert_azel_to_thetaphi(az, el)
    assert (t, p) == pytest.approx((theta, phi), abs=1e-6)
    assert isinstance(t, float) and isinstance(p, float)
    a, e = device._convert_thetaphi_to_azel(t, p)
    assert (a, e) == pytest.approx((az, el), abs=1e-9)


@pytest.mark.parametrize(
    "phi, expected",
    [(0, 60), (180, 60), (90, 30), (270, 30), (45, math.degrees(math.asin(0.5 / math.sin(math.radians(45)))))],
)
def test_max_theta_at_phi(device, phi, expected):
    assert device._get_max_theta_at_phi(60, 30, phi) == pytest.approx(expected, abs=1e-9)


@pytest.mark.parametrize(
    "call, args, expected",
    [
        # A limit reads back as itself, so theta 60 is allowed at phi 0.
        ("_get_max_theta_at_phi", (60, 60, 0), 60.0),
        ("_get_max_theta_at_phi", (60, 60, 180), 60.0),
        ("_get_max_theta_at_phi", (45, 30, 90), 30.0),
        ("_convert_azel_to_thetaphi", (60, 0), (60.0, 0.0)),
        ("_convert_azel_to_thetaphi", (0, 60), (60.0, 90.0)),
        ("_convert_azel_to_thetaphi", (-60, 0), (60.0, 180.0)),
        # Just below 360 after rounding is 0, never 360.
        ("_convert_azel_to_thetaphi", (1, -1e-13), (1.0, 0.0)),
        ("_convert_thetaphi_to_azel", (60, 0), (60.0, 0.0)),
        ("_convert_thetaphi_to_azel", (60, 90), (0.0, 60.0)),
        ("_convert_thetaphi_to_azel", (45, 54.7356103172453), (30.0, 35.264389683)),
    ],
)
def test_angles_are_rounded_to_nine_places(device, call, args, expected):
    got = getattr(device, call)(*args)
    assert got == expected
    assert all(math.copysign(1.0, v) == 1.0 for v in (got if isinstance(got, tuple) else (got,)) if v == 0)


# ---- logger -------------------------------------------------------------------


def test_logger_prefix(device, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN001")
    device._logger.info("FW: %s", "v1.0")
    device._logger.debug("plain 100%")
    try:
        raise ValueError("boom")
    except ValueError:
        device._logger.exception("failed %s", "op")
    msgs = [r.getMessage() for r in caplog.records]
    assert msgs == ["[SN001] FW: v1.0", "[SN001] plain 100%", "[SN001] failed op"]
    assert caplog.records[-1].exc_info is not None


def test_refusals_are_logged_with_serial(device, caplog):
    device._setTDD("1\n")
    assert any(r.getMessage().startswith("[SN001] ") and r.levelno == logging.ERROR for r in caplog.records)


# ---- saving and restoring -------------------------------------------------------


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
