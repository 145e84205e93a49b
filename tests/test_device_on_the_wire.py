"""A device class over a real LAN connection to a simulated instrument: the
exact lines on the wire, the decoded replies, and refusals that send nothing."""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.command_line import parse_command_line
from sim.tcp_instrument import connect


class WireDev(dev.Device):
    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_setTDD"] = ("TDD", RspType.RSP_INT)
        self._cmd_list["_setFastBeamMode"] = ("FAST_BEAM_MODE_", RspType.RSP_INT)
        self._cmd_list["_qTemp"] = ("GET_TEMP", RspType.RSP_STRING)
        self._cmd_list["_qLocked"] = ("LOCKED?", RspType.RSP_BOOL)
        self._cmd_list["queryMode"] = ("MODE?", RspType.RSP_STRING)

    def queryMode(self):
        return RetType(data="from the method")


COMMANDS = ["TDD", "FAST_BEAM_MODE_", "GET_TEMP", "LOCKED?", "MODE?", "GET_FW_VER"]
ANSWERS = {"TDD": b"\x00", "FAST_BEAM_MODE_": b"\x00", "GET_TEMP": b"  41.5\r\n", "LOCKED?": b"\x01",
           "GET_FW_VER": b"v1.2.3\r\n", "MODE?": b"TX\r\n"}


@pytest.fixture
def wired(tcp_instruments):
    sim = tcp_instruments(handler=lambda line: ANSWERS.get(parse_command_line(line.raw, COMMANDS).command,
                                                           NotImplemented))
    device = WireDev("SN-W1", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim))
    return device, sim


@pytest.mark.parametrize(
    "call, line, expected",
    [
        (lambda d: d._setTDD("1,2"), "TDD 1,2", 0),
        (lambda d: d._setFastBeamMode(True), "FAST_BEAM_MODE_1", 0),
        (lambda d: d._setFastBeamMode(False), "FAST_BEAM_MODE_0", 0),
        (lambda d: d._qTemp(), "GET_TEMP", "41.5"),
        (lambda d: d._qLocked(), "LOCKED?", True),
        (lambda d: d.queryFWVer(), "GET_FW_VER", "v1.2.3"),
    ],
)
def test_key_calls_on_the_wire(wired, call, line, expected):
    device, sim = wired
    ret = call(device)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, expected)
    # The simulator cuts lines at "\n": the "\r" left shows the CR LF ending.
    assert sim.received_bytes == [(line + "\r").encode()]


@pytest.mark.parametrize("arg", ["1\r\n2", "1\n", "a\x00b"])
def test_an_argument_with_a_line_break_sends_nothing(wired, arg):
    device, sim = wired
    ret = device._setTDD(arg)
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    device._qTemp()  # the link still works and carries only this line
    assert sim.lines() == ["GET_TEMP"]


def test_a_method_of_the_same_name_wins_over_the_key(wired):
    device, sim = wired
    assert device.queryMode().RetData == "from the method"
    assert sim.lines() == []
    # The key is still reachable by name.
    assert device._invoke("queryMode").RetData == "TX"
    assert sim.lines() == ["MODE?"]
