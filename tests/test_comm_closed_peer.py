"""An instrument that closes the connection instead of answering a command
never took it: every operation that sent that command fails, whatever kind
of reply it expected, for every LAN family's operations.

The rows are the GIL test's (sim/<family>_rows.py): each operation, the
lines it sends, and a rig that brings the device up first. For every
command of a row, the simulator closes the connection each time that command
comes, so the reconnect and the command sent again meet the same end."""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevPowerDetector import PD
from sim.command_line import parse_command_line
from sim.gil import family_modules, gather, lan_device
from sim.tcp_instrument import connect

ANSWERS, FAMILY_OPERATIONS, RIGS, _ = gather(family_modules())
BASE_OPERATIONS = FAMILY_OPERATIONS[dev.Device]
# The power detector is a serial instrument.
LAN_FAMILIES = [cls for cls in FAMILY_OPERATIONS if cls is not PD]

# Operations whose own lines the instrument did take, which go on past a
# query that failed as their Parts say (and log it): the answer is OK
# because the operation's work was done.
GOES_ON_PAST_A_FAILED_QUERY = {
    # The bring-up proper is done; the configurations are read after it.
    ("Vornet", "_instanceInit", "QUERY_MODULE_CH_CONFIG"),
    ("VornetPlon", "_instanceInit", "QUERY_MODULE_CH_CONFIG"),
    # The state is asked only to skip a switch already in place.
    ("VornetQemra", "setFastParallelMode", "QUERY_TR_Rel_STatus?"),
    ("VornetTrevik", "setFastParallelMode", "QUERY_TR_Rel_STatus?"),
    # An index whose pointer cannot be set is left out of the result.
    ("RISController", "getMemoryPatterns", "SET_PATTERN_ID_PTR"),
    # The lock state is refreshed on the way; the configuration decides.
    ("UDConverter", "getOutputReference", "GET_REF_STATUS"),
    # The dump has no status: a closed stream is its end.
    ("Lumo", "exportDevLog", "DUMP_LOG"),
}


def rows_of(cls):
    return {**BASE_OPERATIONS, **FAMILY_OPERATIONS.get(cls, {})}


def commands(lines):
    return [parse_command_line(line, ANSWERS.keys()).command for line in lines]


def closing_cases():
    """(class, operation, command closed on) for every command a row sends."""
    for cls in LAN_FAMILIES:
        for name, (call, lines) in sorted(rows_of(cls).items()):
            if lines is None:
                continue
            for command in sorted(set(commands([lines] if isinstance(lines, str) else lines))):
                if (cls.__name__, name, command) not in GOES_ON_PAST_A_FAILED_QUERY:
                    yield cls, name, command


@pytest.mark.parametrize("cls, name, command", list(closing_cases()), ids=lambda v: getattr(v, "__name__", v))
def test_no_operation_answers_ok_for_a_command_the_instrument_closed_on(cls, name, command, tcp_instruments, detectors):
    sim = tcp_instruments(table=ANSWERS)
    if cls in RIGS:
        device, _ = RIGS[cls]({"detectors": detectors, "sim": sim})
    else:
        device = lan_device(cls, sim)
    call, _ = rows_of(cls)[name]
    sim.close_on.add(command)
    try:
        ret = call(device)
    except (AssertionError, TypeError):
        # The row's own check, or the operation reading its reply, found
        # that no answer came.
        ret = None
    else:
        assert ret is None or ret.RetCode is not RetCode.OK, (ret.RetMsg, ret.RetData)
    assert command in commands(sim.lines())


CLOSED = "TCP cmd exception: connection closed by the instrument"


@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_LIST, RspType.RSP_INT, RspType.RSP_BOOL])
def test_a_close_fails_every_reply_kind_after_reconnecting_and_sending_again(tcp_instruments, rsp):
    sim = tcp_instruments(table={"Q?": b"x\r\n"})
    sim.close_on.add("Q?")
    conn = connect(sim)
    cmd = b"Q?\r\n" if rsp == RspType.RSP_LIST else "Q?\r\n"
    ret = conn.sendCmd(cmd, rsp, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD_TIMEOUT, CLOSED, None)
    assert sim.lines() == ["Q?"] * 3
    assert sim.connections == 3


@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_LIST])
def test_an_empty_text_reply_stays_ok_with_empty_text(tcp_instruments, rsp):
    # Each empty line is read again; the third gives the empty answer.
    sim = tcp_instruments(table={"Q?": [b"\r\n", b"\r\n", b"\r\n"]})
    conn = connect(sim)
    cmd = b"Q?\r\n" if rsp == RspType.RSP_LIST else "Q?\r\n"
    ret = conn.sendCmd(cmd, rsp, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, "")
    assert sim.lines() == ["Q?"]
    assert sim.connections == 1
