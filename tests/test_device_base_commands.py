"""The Device base's command lines: what a keyed call or _sendCMD hands the
connection, the arguments it refuses before anything is sent, the user delay,
and the results that come back from the connection.

Devices talk to a recording connection (a Python subclass of DevConnection)
that keeps every line it is handed and answers with scripted results.
"""

import enum
import math

import pytest

import orvanta.vyxdev.device as dev
from sim.command_line import split_line, values
from sim.recording_conn import RecordingConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.probe_device import ProbeDev, conn, device  # noqa: F401 (fixtures)


class UserMode(enum.IntEnum):
    A = 1
    B = 2


class UserText(str):
    pass


class UserReal(float):
    pass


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


@pytest.mark.parametrize("call", [
    lambda d: d._sendCMD("TDD", RspType.RSP_INT, "soon"),
    lambda d: d._invoke("_setTDD", "1", [0.5]),
    lambda d: d._setTDD("1", object()),
], ids=["_sendCMD", "_invoke", "key call"])
def test_a_user_delay_that_is_no_number(device, conn, call):
    with pytest.raises(TypeError, match=r"user_delay must be a number or None, not (str|list|object)"):
        call(device)
    assert conn.lines == []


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
