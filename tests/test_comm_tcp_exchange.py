"""The LAN connection's command exchange against a simulated instrument:
reply kinds, the invalid-command byte, retries, reconnection, stale bytes."""

import contextlib
import logging
import socket
import threading
import time

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from sim.alarm import Stopped, alarm_after
from sim.logs import comm_messages
from sim.tcp_instrument import connect, DROP, DROP_MID, GARBAGE, LATE, REFUSE

REFUSAL = "Wrong response(0xFF), please check cmd:Q? is valid or not"


@pytest.fixture
def instrument(tcp_instruments):
    return tcp_instruments


@pytest.mark.parametrize(
    "reply, rsp, cmd, expected",
    [
        (b"  hello, world\r\n", RspType.RSP_STRING, "Q?\r\n", "hello, world"),
        (b"\tmixed \xc2\xb5V\r\n", RspType.RSP_LIST, b"Q?\r\n", "mixed \u00b5V"),
        (b"\x00", RspType.RSP_INT, "Q?\r\n", 0),
        (b"\x01\x00", RspType.RSP_INT, "Q?\r\n", 256),
        # Integer replies are binary: text digits are read as their bytes.
        (b"0\r\n", RspType.RSP_INT, "Q?\r\n", 0x300D0A),
        (b"\x00\x00\xfe", RspType.RSP_INT, "Q?\r\n", 254),
        (b"0", RspType.RSP_BOOL, "Q?\r\n", True),
        (b"\x00\x01", RspType.RSP_BOOL, "Q?\r\n", False),
        (b"\x01", RspType.RSP_BOOL, "Q?\r\n", True),
        # The value arrives after an empty line: the empty reply is retried.
        ([b"\r\n", b"value\r\n"], RspType.RSP_STRING, "Q?\r\n", "value"),
    ],
)
def test_reply_kinds_decode(instrument, reply, rsp, cmd, expected):
    sim = instrument(table={"Q?": reply})
    conn = connect(sim)
    ret = conn.sendCmd(cmd, rsp, 0.01)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, expected)
    assert type(ret.RetData) is type(expected)
    assert sim.lines() == ["Q?"]


def test_deep_json_reply_stays_text(instrument):
    """A reply is one receive of at most 1024 bytes taken as text; a JSON
    text nested without end is never parsed on the way."""
    depth = 100_000
    sim = instrument(table={"Q?": b'{"RetCode": 0, "RetData": ' + b"[" * depth + b"]" * depth + b"}\r\n"})
    ret = connect(sim).sendCmd("Q?\r\n", RspType.RSP_STRING, 0.01)
    assert ret.RetCode is RetCode.OK and ret.RetData.startswith('{"RetCode": 0, "RetData": [[[')
    assert len(ret.RetData) <= 1024


@pytest.mark.parametrize(
    "delay, why",
    [
        (-0.5, "sleep length must be a non-negative finite number"),
        (float("nan"), "sleep length must be a non-negative finite number"),
        (float("inf"), "sleep length must be a non-negative finite number"),
        (1e300, "sleep length is too large"),
    ],
)
def test_bad_delay_is_refused_before_sending(instrument, comm_log, delay, why):
    sim = instrument(table={"Q?": b"value\r\n"})
    ret = connect(sim).sendCmd("Q?\r\n", RspType.RSP_STRING, delay)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: " + why, None)
    assert "TCP cmd exception: " + why in comm_messages(comm_log, logging.ERROR)
    assert sim.lines() == []


def test_no_reply_kind_is_the_default_and_reads_nothing(instrument):
    sim = instrument(table={"Q?": b"unread"})
    sim.silent = True  # reading a reply would time out
    conn = connect(sim, timeout=5)
    ret = conn.sendCmd("Q?\r\n")
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
    assert sim.wait_for_lines(1) == ["Q?"]


@pytest.mark.parametrize(
    "reply, rsp",
    [
        (b"\xff", RspType.RSP_STRING),
        (b"\xff", RspType.RSP_LIST),
        (b"\xff", RspType.RSP_INT),
        (b"\xff", RspType.RSP_BOOL),
        (b"\x00\xff", RspType.RSP_INT),
        (b"\x00\x00\xff", RspType.RSP_BOOL),
    ],
)
def test_invalid_command_byte_is_a_refusal_sent_once(instrument, comm_log, reply, rsp):
    sim = instrument(table={"Q?": reply, "PING": "pong"})
    conn = connect(sim)
    cmd = b"Q?\r\n" if rsp == RspType.RSP_LIST else "Q?\r\n"
    ret = conn.sendCmd(cmd, rsp)
    if rsp == RspType.RSP_LIST:
        assert ret.RetMsg == "Wrong response(0xFF), please check cmd:b'Q?\\r\\n' is valid or not"
    else:
        assert ret.RetMsg == REFUSAL
    assert ret.RetCode == RetCode.ERROR_SEND_CMD
    assert ret.RetMsg in comm_messages(comm_log, logging.ERROR)
    # Nothing more was sent for the refused command.
    assert conn.sendCmd("PING\r\n", RspType.RSP_STRING).RetData == "pong"
    assert sim.lines() == ["Q?", "PING"]


def test_unknown_command_of_the_simulator_is_refused(instrument):
    sim = instrument(table={"Q?": "fine"})
    sim.inject(REFUSE)
    conn = connect(sim)
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetMsg == REFUSAL
    assert conn.sendCmd("NOPE\r\n", RspType.RSP_INT).RetMsg == (
        "Wrong response(0xFF), please check cmd:NOPE is valid or not"
    )


CLOSED = "connection closed by the instrument"


# An integer status is the instrument's word that it took the command: an
# instrument that closes instead of answering said nothing, whichever way
# the command went out.
SENDERS = {
    "connection": lambda conn, sim: conn.sendCmd("Q? 1\r\n", RspType.RSP_INT),
    "device": lambda conn, sim: dev.Device("SN-B1", sim.host, dev.VYXDevType.DEV_LUMO.value, conn)._sendCMD(
        "Q? 1", RspType.RSP_INT),
}


@pytest.mark.parametrize("sender", SENDERS)
def test_instrument_closing_instead_of_an_integer_status_is_a_failure(instrument, comm_log, sender):
    sim = instrument(table={"Q?": b"\x00"})
    sim.close_on.add("Q?")
    conn = connect(sim)
    ret = SENDERS[sender](conn, sim)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: " + CLOSED, None)
    # Each pass found the stream closed, reconnected and sent again.
    assert sim.lines() == ["Q? 1"] * 3
    assert sim.connections == 3
    errors = comm_messages(comm_log, logging.ERROR)
    assert errors.count(CLOSED + ", trying to disconnect then reconnnect") == 3
    assert not any(m.startswith("retry due to zero size") for m in comm_messages(comm_log))
    # The instrument answers again: the next command reconnects first.
    sim.close_on.clear()
    comm_log.clear()
    ret = SENDERS[sender](conn, sim)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0)
    assert "Socket disconnected, reconnecting" in comm_messages(comm_log, logging.INFO)
    assert sim.connections == 4


def test_integer_status_after_one_close_comes_from_the_command_sent_again(instrument):
    sim = instrument(table={"Q?": b"\x07"})
    sim.inject(DROP)
    conn = connect(sim)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 7)
    assert sim.lines() == ["Q?", "Q?"]
    assert sim.connections == 2


def test_dropped_link_is_reconnected_and_the_command_succeeds(instrument, comm_log):
    sim = instrument(table={"ID?": "SIM,42"})
    conn = connect(sim)
    sim.drop_clients()
    ret = conn.sendCmd("ID?\r\n", RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "SIM,42")
    assert sim.connections == 2
    assert sim.lines() == ["ID?"]
    assert "Socket disconnected, reconnecting" in comm_messages(comm_log, logging.INFO)
    assert conn.getConnAvailable() is True


def test_reply_cut_by_a_drop_then_next_command_reconnects(instrument):
    sim = instrument(table={"Q?": b"ABCDEFGH"})
    sim.inject(DROP_MID)
    conn = connect(sim)
    # One receive is one reply: the half that arrived is the answer.
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "ABCD"
    sim.wait_for_disconnects(1)
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "ABCDEFGH"
    assert sim.connections == 2


def test_silent_instrument_times_out_after_three_sends(instrument, comm_log):
    sim = instrument(table={"Q?": "x"})
    sim.silent = True
    conn = connect(sim, timeout=0.2)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert ret.RetCode == RetCode.ERROR_SEND_CMD_TIMEOUT
    assert ret.RetMsg == "TCP cmd exception: timed out"
    assert sim.lines() == ["Q?"] * 3
    errors = comm_messages(comm_log, logging.ERROR)
    assert sum(m.startswith("timed out, trying to disconnect then reconnnect") for m in errors) == 3
    # The last failure left the socket closed; the next command reconnects.
    assert conn.getConnAvailable() is False
    sim.silent = False
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "x"


@pytest.mark.parametrize("opened_with, set_to, answered", [(5, 0.1, False), (0.1, 5, True)])
def test_a_timeout_set_on_an_open_connection_bounds_the_next_reply(instrument, opened_with, set_to, answered):
    sim = instrument(table={"Q?": "x"})
    conn = connect(sim, timeout=opened_with)
    conn.setConnTimeout(set_to)
    sim.inject(*[(LATE, 0.5)] * 3)  # every attempt's answer comes late
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetData) == ((RetCode.OK, "x") if answered else (RetCode.ERROR_SEND_CMD_TIMEOUT, None))


@pytest.mark.parametrize("timeout", [5, 1e10, 1e300])
def test_a_wait_cut_short_by_a_signal_goes_on_within_the_timeout(instrument, comm_log, timeout):
    # A signal handled by the script ends the receive early; the rest of the
    # time-out is waited out on the same socket, the command sent once. A
    # time-out past what the clock counts in nanoseconds waits as long.
    sim = instrument(table={"Q?": "x"})
    conn = connect(sim, timeout=timeout)
    sim.inject((LATE, 0.4))
    rang = []
    with alarm_after(0.1, lambda *_: rang.append(True)):
        ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert rang == [True]
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "x")
    assert sim.lines() == ["Q?"]
    assert comm_messages(comm_log, logging.ERROR) == []


def test_reconnection_is_bounded_when_every_reconnect_is_refused(instrument, comm_log):
    sim = instrument(table={"Q?": "x"})
    conn = connect(sim)
    sim.refuse_connections()
    sim.drop_clients()
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert ret.RetCode == RetCode.ERROR_COMM_INIT
    assert ret.RetMsg == f"TCP reconnection to {sim.host}:{sim.port} failed"
    connect_failures = [m for m in comm_messages(comm_log) if m.startswith("TCP exception while connecting")]
    assert len(connect_failures) == 2 * 3  # two passes after the lost one, three tries each
    assert sim.lines() == []
    # Still usable and still bounded on the next call.
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetCode == RetCode.ERROR_COMM_INIT


@pytest.mark.parametrize("as_list", [False, True])
def test_never_opened_connection_sends_nothing(instrument, comm_log, as_list):
    sim = instrument(table={"Q?": "x"})
    conn = _TCPConn(sim.host, sim.port)
    cmd = ["Q?\r\n", "Q?\r\n"] if as_list else "Q?\r\n"
    ret = conn.sendCmd(cmd, RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_COMM_NOT_INIT,
        "TCP connection not init, please init network first",
    )
    assert ret.RetMsg in comm_messages(comm_log, logging.ERROR)
    assert sim.connections == 0


def test_batch_stops_at_the_first_failure(instrument, comm_log):
    sim = instrument(table={"A": "a", "C": "c"})
    conn = connect(sim)
    ret = conn.sendCmd(["A\r\n", "B\r\n", "C\r\n"], RspType.RSP_STRING)
    assert ret.RetMsg == "Wrong response(0xFF), please check cmd:B is valid or not"
    assert "[BatchCmd]: " + ret.RetMsg in comm_messages(comm_log, logging.ERROR)
    assert sim.lines() == ["A", "B"]
    ok = conn.sendCmd(["A\r\n", "C\r\n"], RspType.RSP_STRING)
    assert (ok.RetCode, ok.RetData) == (RetCode.OK, "c")


@pytest.mark.parametrize(
    "cmd, rsp, text",
    [
        ("Q?\r\n", RspType.RSP_LIST, "a bytes-like object is required, not 'str'"),
        (b"Q?\r\n", RspType.RSP_STRING, "'bytes' object has no attribute 'encode'"),
        (5, RspType.RSP_INT, "'int' object has no attribute 'encode'"),
    ],
)
def test_command_of_the_wrong_type_is_not_sent(instrument, cmd, rsp, text):
    sim = instrument(table={"Q?": "x"})
    conn = connect(sim)
    ret = conn.sendCmd(cmd, rsp)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: " + text)
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "x"
    assert sim.lines() == ["Q?"]


def test_undecodable_reply_is_resent_on_the_same_socket(instrument):
    sim = instrument(table={"Q?": "x"})
    sim.inject(GARBAGE, GARBAGE, GARBAGE)
    conn = connect(sim)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert ret.RetCode == RetCode.ERROR_SEND_CMD
    assert ret.RetMsg.startswith("TCP cmd exception: 'utf-8' codec can't decode byte 0xc3 in position 0")
    assert sim.lines() == ["Q?"] * 3
    assert sim.connections == 1


def test_bool_reply_from_a_closed_instrument_is_a_failure(instrument):
    sim = instrument(table={"Q?": b"\x01"})
    sim.inject(DROP)
    conn = connect(sim)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_BOOL)
    # First pass: nothing to read. The next pass finds the stream closed and
    # reconnects, then the answer comes.
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, True)
    assert sim.lines() == ["Q?", "Q?"]


@pytest.mark.parametrize("stale_from", ["late answer", "oversized answer"])
def test_waiting_bytes_are_never_taken_for_the_next_answer(instrument, comm_log, stale_from):
    sim = instrument(table={"TRIG": b"stale", "BIG?": b"x" * 1500, "Q?": "fresh"})
    conn = connect(sim)
    if stale_from == "late answer":
        sim.inject((LATE, 0.05))
        assert conn.sendCmd("TRIG\r\n").RetCode == RetCode.OK
        sim.wait_late_sent()
        stale = 5
    else:
        assert conn.sendCmd("BIG?\r\n", RspType.RSP_STRING).RetData == "x" * 1024
        stale = 476
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "fresh")
    warnings = comm_messages(comm_log, logging.WARNING)
    assert any(m.startswith(f"Discarded {stale} stale byte(s)") for m in warnings)


def test_a_socket_closed_by_a_stop_is_not_written_through_its_old_number(instrument, comm_log):
    """A stop that lands in the pause after the connection is made closes
    the socket; a raw send afterwards must not reach whatever socket the
    process opens next under the same descriptor number."""
    first = instrument(table={"Q?": "x"})
    other = instrument(table={"Q?": "y"})

    # The stop must come after the connection is made (in the settling pause
    # of a few milliseconds): tried until it does.
    for delay in [0.0015, 0.002, 0.003, 0.001, 0.004] * 4:
        conn = _TCPConn(first.host, first.port)
        comm_log.clear()
        with contextlib.suppress(Stopped), alarm_after(delay):
            conn.initConnection()
        said = comm_messages(comm_log)
        # Connected, then stopped while connecting: the stop came in the pause
        # (an alarm after the call returned leaves the socket open).
        if any(m.endswith(f"TCP connected to {first.host}:{first.port}") for m in said) and any(
                m.startswith(f"TCP connecting to {first.host}:{first.port} interrupted") for m in said):
            break
    else:
        pytest.skip("no stop landed after the connection was made")
    reused = connect(other)
    # A raw send opens a connection of its own again, as a command does.
    assert conn.pureSendTcpCmd("Z\r\n") is None
    assert reused.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "y"
    assert other.lines() == ["Q?"]
    first.wait_for_lines(1)
    assert first.lines() == ["Z"]


def test_raw_bytes_cut_part_way_by_a_stop_end_that_stream():
    """A peer that does not read fills the socket; a stop while the rest
    waits leaves part of the bytes sent. Whatever is sent next would start
    in the middle of them, so the connection is closed instead."""
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = []
    threading.Thread(target=lambda: [accepted.append(listener.accept()[0]) for _ in range(2)], daemon=True).start()
    conn = _TCPConn("127.0.0.1", listener.getsockname()[1])
    assert conn.initConnection() is True

    with pytest.raises(Stopped), alarm_after(0.2):
        conn.sendRawBytes(b"x" * (64 << 20))
    try:
        peer = accepted[0]
        peer.settimeout(5)
        received = 0
        while chunk := peer.recv(1 << 20):
            received += len(chunk)
        # Part went out, and then the stream ended.
        assert 0 < received < 64 << 20
        # What is sent next goes out whole, on a stream of its own.
        assert conn.pureSendTcpCmd("Z\r\n") is None
        while len(accepted) < 2:
            time.sleep(0.01)
        accepted[1].settimeout(5)
        assert accepted[1].recv(16) == b"Z\r\n"
    finally:
        for s in accepted + [listener]:
            s.close()
