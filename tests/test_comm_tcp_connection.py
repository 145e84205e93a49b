"""The LAN connection itself: opening, socket options, availability against
the kernel's connection table, time-outs, closing, raw transfer, threads."""

import itertools
import logging
import os
import socket
import threading
import time

import pytest

from orvanta.VYXCommService import DevConnection, _TCPConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from sim.logs import comm_messages
from sim.recording_conn import RecordingConn
from sim.tcp_instrument import connect, next_loopback_address

NOT_READY = "TCP connection not ready, please check network status"


@pytest.fixture
def instrument(tcp_instruments):
    return tcp_instruments


def socket_of(sim):
    """A duplicate of the connection's own socket to `sim`, found through the
    kernel's connection table, so its options can be read back."""
    want = f"{socket.inet_aton(sim.host)[::-1].hex().upper()}:{sim.port:04X}"
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    inodes = {row[9] for row in rows if row[2] == want and row[3] == "01"}
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return socket.socket(fileno=os.dup(int(fd)))
    raise AssertionError("no socket of this process is connected to the instrument")


# ---- opening ----------------------------------------------------------------


def test_open_sets_no_delay_and_keepalive(instrument, comm_log):
    sim = instrument()
    conn = connect(sim)
    with socket_of(sim) as s:
        options = [
            s.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY),
            s.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE),
            s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE),
            s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL),
            s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT),
        ]
    assert options == [1, 1, 10, 5, 4]
    assert comm_messages(comm_log) == [
        "Setting timeout to 3 sec",
        f"0) TCP connected to {sim.host}:5025",
        "Enable keepalive",
        "[Linux] Setting TCP keepalive: idle=10s, interval=5s",
    ]
    assert conn.getConnAvailable() is True
    assert (conn.HOST, conn.PORT, _TCPConn.BUF_SIZE) == (sim.host, 5025, 1024)


def test_refused_open_tries_three_times_and_stays_unset(comm_log):
    conn = _TCPConn(next_loopback_address(), 5025)  # nothing listens there
    assert conn.initConnection() is False
    errors = comm_messages(comm_log, logging.ERROR)
    assert errors == [f"TCP exception while connecting to {conn.HOST}:5025"] * 3
    assert "Connection refused" in comm_log.text
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetCode == RetCode.ERROR_COMM_NOT_INIT


@pytest.fixture
def held_addresses(monkeypatch):
    """hold(n): another program listens on port 5025 of the first `n`
    addresses a fresh allocator hands out; returns the one after them."""
    from sim import tcp_instrument

    held = []

    def hold(n):
        monkeypatch.setattr(tcp_instrument, "_addresses", tcp_instrument.loopback_addresses())
        *taken, free = itertools.islice(tcp_instrument.loopback_addresses(), n + 1)
        for host in taken:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            held.append(s)
            # As a server would: ports left in TIME_WAIT by earlier tests do not stop it.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, 5025))
            s.listen(1)
        return free

    yield hold
    for s in held:
        s.close()


@pytest.mark.parametrize("allocate", ["simulator", "address"])
def test_an_address_whose_port_is_taken_is_skipped(instrument, held_addresses, allocate):
    free = held_addresses(2)
    if allocate == "simulator":
        sim = instrument(table={"Q?": "x"})
    else:
        sim = instrument(host=next_loopback_address(), table={"Q?": "x"})
    assert (sim.host, sim.port) == (free, 5025)
    conn = connect(sim)
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "x"
    assert sim.lines() == ["Q?"]


def test_open_with_no_attempt_does_nothing(comm_log):
    conn = _TCPConn(next_loopback_address(), 5025)
    assert conn.initConnection(0) is False
    assert comm_log.records == []


def test_connection_built_with_defaults_opens_nothing():
    conn = _TCPConn()
    assert conn.PORT == 5025
    assert conn.HOST.startswith("192.168.")
    assert conn.closeConnection() is True


# ---- time-out ---------------------------------------------------------------


@pytest.mark.parametrize(
    "calls, remembered",
    [
        ([], 3),
        ([None], 3),
        ([0.1], 0.1),
        ([0.1, None], 0.1),
        ([0.1, 0], 0.1),
        ([2.5, 0, None], 2.5),
        ([-1], 3),  # refused, with an error line
        ([1e30], 1e30),  # past 64 bits: "%d" gives every digit
    ],
)
def test_timeout_is_remembered_across_reopening(instrument, comm_log, calls, remembered):
    sim = instrument()
    conn = _TCPConn(sim.host, sim.port)
    for value in calls:  # before the first open too: kept, not raised
        conn.setConnTimeout(value)
    assert conn.initConnection() is True
    assert conn.closeConnection() is True
    assert conn.initConnection() is True
    assert conn._TCPConn__TIMEOUT == remembered
    applied = [m for m in comm_messages(comm_log, logging.DEBUG) if m.startswith("Setting timeout")]
    # Whole seconds as "%d" gives them: 0.1 is logged as 0.
    assert applied[-1] == "Setting timeout to %d sec" % remembered


# ---- availability and closing ------------------------------------------------


def test_availability_of_a_never_opened_connection(instrument, comm_log):
    sim = instrument()
    conn = _TCPConn(sim.host, sim.port)
    assert conn.getConnAvailable() is None
    assert comm_messages(comm_log)[:2] == [
        f"Remote connection({sim.host}:5025) not found",
        "Socket not init, skip closing",
    ]
    assert sim.connections == 0


def test_availability_closes_a_connection_the_instrument_dropped(instrument, comm_log):
    sim = instrument()
    conn = connect(sim)
    sim.drop_clients()
    assert conn.getConnAvailable() is False
    assert f"Remote connection({sim.host}:5025) not found" in comm_messages(comm_log, logging.ERROR)
    assert "Closed socket" in comm_messages(comm_log, logging.DEBUG)
    # Closed now: the raw transfer refuses until something reconnects.
    assert conn.sendRawBytes(b"x") is False


def test_another_connection_to_the_same_peer_counts_as_found(instrument, comm_log):
    sim = instrument()
    conn = connect(sim)
    assert conn.closeConnection() is True
    with socket.create_connection((sim.host, sim.port)):
        sim.wait_for_connections(2)
        assert conn.getConnAvailable() is False
    assert not any("not found" in m for m in comm_messages(comm_log))


def test_host_name_is_never_found_in_the_table(instrument, comm_log):
    sim = instrument(host="127.0.0.1", port=0)
    conn = _TCPConn("localhost", sim.port)
    assert conn.initConnection() is True
    assert conn.getConnAvailable() is False
    assert f"Remote connection(localhost:{sim.port}) not found" in comm_messages(comm_log, logging.ERROR)


def test_close_twice_logs_both_times(instrument, comm_log):
    sim = instrument()
    conn = connect(sim)
    assert [conn.closeConnection(), conn.closeConnection()] == [True, True]
    assert comm_messages(comm_log, logging.DEBUG).count("Closed socket") == 2
    assert conn.getConnAvailable() is False


def test_command_after_close_reconnects(instrument, comm_log):
    sim = instrument(table={"Q?": "x"})
    conn = connect(sim)
    conn.closeConnection()
    assert conn.sendCmd("Q?\r\n", RspType.RSP_STRING).RetData == "x"
    assert "Socket disconnected, reconnecting" in comm_messages(comm_log, logging.INFO)
    assert sim.connections == 2


# ---- raw transfer -------------------------------------------------------------


@pytest.mark.parametrize("state", ["never opened", "closed"])
def test_raw_transfer_refuses_without_an_open_connection(instrument, comm_log, state):
    sim = instrument()
    conn = _TCPConn(sim.host, sim.port)
    if state == "closed":
        assert conn.initConnection() is True
        conn.closeConnection()
    comm_log.clear()
    for ret in (conn.pureSendTcpCmd("DUMP\r\n"), conn.pureRecvTcp()):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, NOT_READY)
    assert conn.sendRawBytes(b"x") is False
    assert conn.recvRawBytes() == b""
    assert comm_messages(comm_log, logging.ERROR) == [
        NOT_READY,
        NOT_READY,
        "TCP connection not ready for sendRawBytes",
        "TCP connection not ready for recvRawBytes",
    ]
    assert sim.connections == (1 if state == "closed" else 0)


@pytest.mark.parametrize(
    "sent, text",
    [
        (b"plain line\r\n", "plain line\r\n"),
        (b"A\\nB", "A\nB"),
        (b"\xe9", "\u00e9"),
        (b"tab\\there \\x41\\101 \\u00e9 \\\\", "tab\there AA \u00e9 \\"),
        # An escape cut by the receive boundary keeps the bytes as they came.
        (b"cut here\\", "cut here\\"),
        (b"cut \\x4", "cut \\x4"),
    ],
)
def test_pure_receive_decodes_escapes(instrument, sent, text):
    sim = instrument(table={"DUMP": sent})
    conn = connect(sim, timeout=0.2)
    assert conn.pureSendTcpCmd("DUMP\r\n") is None
    ret = conn.pureRecvTcp()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, text)


def test_pure_receive_until_the_time_out_ends_it(instrument, comm_log):
    sim = instrument(table={"DUMP": [b"line 1\r\n", b"line 2\r\n"]})
    conn = connect(sim, timeout=0.3)
    assert conn.pureSendTcpCmd("DUMP\r\n") is None
    got = ""
    while (ret := conn.pureRecvTcp()).RetCode == RetCode.OK:
        got += ret.RetData
    assert got == "line 1\r\nline 2\r\n"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv timeout")
    assert "TCP recv timeout" in comm_messages(comm_log, logging.INFO)
    # The time-out closed the connection: the instrument may still be sending.
    assert conn.getConnAvailable() is False


def test_raw_bytes_move_unchanged_and_receive_size_is_bounded(instrument):
    payload = bytes(b for b in range(256) if b != 0x0A)
    sim = instrument(handler=lambda line: sim.received_bytes[-1] + b"\n")
    conn = connect(sim, timeout=2)
    assert conn.sendRawBytes(payload + b"\n") is True
    first = conn.recvRawBytes(16)
    assert len(first) == 16
    got = first
    while len(got) < len(payload) + 1:
        got += conn.recvRawBytes()
    assert got == payload + b"\n"
    assert sim.received_bytes == [payload]


def test_raw_receive_from_a_closed_instrument_is_empty_without_a_log(instrument, comm_log):
    sim = instrument()
    conn = connect(sim)
    sim.drop_clients()
    comm_log.clear()
    assert conn.recvRawBytes() == b""
    ret = conn.pureRecvTcp()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "")
    assert comm_log.records == []


def test_raw_receive_time_out_is_empty_with_an_error_line(instrument, comm_log):
    sim = instrument()
    conn = connect(sim, timeout=0.1)
    assert conn.recvRawBytes() == b""
    assert "recvRawBytes exception: timed out" in comm_messages(comm_log, logging.ERROR)


# What a receive that gave up at its own time-out answers.
TIMED_OUT_RECEIVES = [
    (lambda c: c.pureRecvTcp(), lambda r: (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv timeout")),
    (lambda c: c.recvRawBytes(), lambda r: r == b""),
]


@pytest.mark.parametrize("receive, timed_out", TIMED_OUT_RECEIVES, ids=["pureRecvTcp", "recvRawBytes"])
def test_a_raw_receive_that_times_out_leaves_nothing_for_the_next_command(instrument, receive, timed_out):
    # The answer comes after the receive gave up: it is owed to a protocol
    # its caller gave up, and would be read as the next command's.
    sim = instrument(table={"DUMP": "dump\r\n", "Q?": "mine\r\n"})
    conn = connect(sim, timeout=0.1)
    sim.answer_delay = 0.3
    assert conn.pureSendTcpCmd("DUMP\r\n") is None
    assert timed_out(receive(conn))
    conn.setConnTimeout(2)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "mine")
    assert sim.lines() == ["DUMP", "Q?"]


def recv_exactly(accepted, index, size, timeout=5.0):
    """`size` bytes from the `index`-th stream the listener accepted."""
    end = time.monotonic() + timeout
    while len(accepted) <= index:
        assert time.monotonic() < end, "the stream was never opened"
        time.sleep(0.01)
    peer = accepted[index]
    peer.settimeout(timeout)
    got = b""
    while len(got) < size and (chunk := peer.recv(size - len(got))):
        got += chunk
    return got


@pytest.mark.parametrize("send, failed", [
    (lambda c, data: c.sendRawBytes(data), lambda r: r is False),
    (lambda c, data: c.pureSendTcpCmd(data.decode()),
     lambda r: (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: timed out")),
], ids=["sendRawBytes", "pureSendTcpCmd"])
def test_a_raw_send_that_times_out_part_way_ends_that_stream(send, failed):
    # A peer that does not read fills the socket, and the send gives up with
    # part of the bytes out: whatever is sent next would start in the middle
    # of them.
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = []
    threading.Thread(target=lambda: [accepted.append(listener.accept()[0]) for _ in range(2)], daemon=True).start()
    conn = _TCPConn("127.0.0.1", listener.getsockname()[1])
    conn.setConnTimeout(0.2)
    assert conn.initConnection() is True
    size = 64 << 20
    try:
        assert failed(send(conn, b"x" * size))
        peer = accepted[0]
        peer.settimeout(5)
        received = 0
        while chunk := peer.recv(1 << 20):
            received += len(chunk)
        assert 0 < received < size
        # What is sent next goes out on a stream of its own, whole.
        assert conn.pureSendTcpCmd("Z\r\n") is None
        assert recv_exactly(accepted, 1, 3) == b"Z\r\n"
    finally:
        for s in accepted + [listener]:
            s.close()


def test_pure_send_of_bytes_is_a_failure(instrument):
    sim = instrument()
    conn = connect(sim)
    ret = conn.pureSendTcpCmd(b"DUMP\r\n")
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_SEND_CMD,
        "TCP cmd exception: 'bytes' object has no attribute 'encode'",
    )


# ---- threads ------------------------------------------------------------------


def test_two_connections_wait_in_parallel(instrument):
    # Each instrument answers only once the other one has its command too:
    # that happens only if neither thread holds the interpreter while waiting.
    both = threading.Barrier(2, timeout=10)

    def meet(line):
        try:
            both.wait()
            return "parallel"
        except threading.BrokenBarrierError:
            return "serial"

    sims = [instrument(handler=meet) for _ in range(2)]
    conns = [connect(s, timeout=20) for s in sims]
    results = [None, None]

    def drive(i):
        results[i] = conns[i].sendCmd("MEET\r\n", RspType.RSP_STRING).RetData

    threads = [threading.Thread(target=drive, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == ["parallel", "parallel"]


def test_one_connection_shared_by_threads_keeps_replies_with_their_commands(instrument):
    sim = instrument(handler=lambda line: "echo " + ",".join(line.args))
    conn = connect(sim)
    mismatches = []

    def drive(tag):
        for n in range(200):
            want = f"echo {tag}{n}"
            got = conn.sendCmd(f"ECHO {tag}{n}\r\n", RspType.RSP_STRING).RetData
            if got != want:
                mismatches.append((want, got))

    threads = [threading.Thread(target=drive, args=(tag,)) for tag in "abcd"]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert mismatches == []
    assert len(sim.lines()) == 800


# ---- the connection interface ----------------------------------------------------


OPERATIONS = ("closeConnection", "getConnAvailable", "initConnection", "sendCmd", "setConnTimeout")


def _without(*names):
    """A connection class with the shared test connection's operations but `names`."""
    body = {n: getattr(RecordingConn, n) for n in OPERATIONS if n not in names}
    return type("Partial", (DevConnection,), body)


@pytest.mark.parametrize(
    "cls, missing",
    [
        (DevConnection, "closeConnection, getConnAvailable, initConnection, sendCmd, setConnTimeout"),
        (_without("sendCmd"), "sendCmd"),
        (_without("initConnection", "closeConnection"), "closeConnection, initConnection"),
        (_without("getConnAvailable"), "getConnAvailable"),
        (_without("setConnTimeout"), "setConnTimeout"),
    ],
)
def test_connection_that_leaves_an_operation_abstract_cannot_be_created(cls, missing):
    with pytest.raises(TypeError, match=f"abstract methods {missing}$"):
        cls()


def test_complete_connection_logs_on_comm():
    conn = RecordingConn(echo=True)
    assert conn._logger is logging.getLogger("Comm")
    assert conn.sendCmd("X").RetData == "X"
    # Called through the core's interface, the Python operations still answer.
    assert DevConnection.sendCmd(conn, "Y").RetData == "Y"
    assert conn.lines == ["X", "Y"]
    assert _TCPConn("127.0.0.1", 9)._logger is logging.getLogger("Comm")
