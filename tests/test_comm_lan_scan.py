"""LAN discovery: the broadcast query, the listening window, the entries kept
or refused, down interfaces and socket failures.

Every scan here broadcasts, so every such test runs only inside the test
network namespace. Scans run while a Python responder thread answers, which
also shows that a scan lets go of the interpreter lock.
"""

import logging
import socket
import subprocess
import threading

import pytest

from orvanta.VYXCommService import DevScanner, _LANScanner
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import ScanMode
from sim.logs import comm_messages
from sim.discovery import DiscoveryResponder, instrument_reply

QUERY = b"IP? \n\r"
FIRST_IP = "10.77.0.1"



def ip(*args):
    subprocess.run(["ip", *args], check=True)


@pytest.fixture
def extra_links():
    """Adds veth pairs to the test namespace: add(name, address, up)."""
    added = []

    def add(name, address, up=True):
        peer = name + "p"
        ip("link", "add", name, "type", "veth", "peer", "name", peer)
        added.append(name)
        ip("addr", "add", address + "/24", "dev", name)
        ip("link", "set", peer, "up")
        if up:
            ip("link", "set", name, "up")

    yield add
    for name in added:
        ip("link", "del", name)


def scan_with(replies, mode=ScanMode.SCAN_FAST, **responder_args):
    with DiscoveryResponder(replies, **responder_args) as responder:
        result = _LANScanner().scan(mode)
    return result, responder


def test_constants_and_fresh_scanner():
    s = _LANScanner()
    assert isinstance(s, DevScanner)
    assert (s.SRC_PORT, s.RECV_TIMEOUT, s.BUF_SIZE) == (7025, [2, 0.6], 256)
    assert s.broadcast_addr == ("255.255.255.255", 5025)
    assert s.cmd == "IP? \n\r"
    assert s._LANScanner__slice == 0.1
    assert s._recv_queue == []
    assert s._logger is logging.getLogger("Comm")


@pytest.mark.netns
@pytest.mark.parametrize("mode", [ScanMode.SCAN_NORMAL, ScanMode.SCAN_FAST])
def test_scan_lists_every_instrument(mode):
    replies = [instrument_reply("SN100", "10.77.0.2", 5), instrument_reply("SN101", "10.77.0.3", 7, dfu=True, pad=0)]
    scanner = _LANScanner()
    with DiscoveryResponder(replies) as responder:
        result = scanner.scan(mode)
    assert result.RetCode is RetCode.OK and result.RetMsg is None
    assert result.RetData == ["SN100,10.77.0.2,5", "SN101,10.77.0.3,7,DFU"]
    assert scanner._recv_queue == result.RetData
    # One query, once, from the first listed address's port.
    assert responder.queries == [(QUERY, (FIRST_IP, 7025))]


@pytest.mark.netns
@pytest.mark.parametrize("mode, count", [(ScanMode.SCAN_NORMAL, 30), (ScanMode.SCAN_FAST, 12)])
def test_more_replies_than_slices_are_all_kept(mode, count):
    replies = [instrument_reply(f"SN{i:03d}", f"10.77.0.{i + 2}", 5) for i in range(count)]
    result, _ = scan_with(replies, mode)
    assert result.RetCode is RetCode.OK
    assert result.RetData == [f"SN{i:03d},10.77.0.{i + 2},5" for i in range(count)]


GOOD = instrument_reply("SN200", "10.77.0.2", 5)


@pytest.mark.netns
@pytest.mark.parametrize(
    "bad",
    [
        b"\xff\xfe\x00garbage",  # not UTF-8
        "SN9,10.77.0.9,5\u00e9".encode()[:-1],  # cut inside a character
        b"hello",
        b"SN9,10.77.0.9",
        b"SN9,10.77.0.9,5,DFU,1",
        b"SN9,10.77.0.9,five",
        b"SN9,10.77.0.9,-5",
        b"SN9,10.77.0.9,",
        b",10.77.0.9,5",
        b"SN9,not-an-ip,5",
        b"SN9,10.77.0.256,5",
        b"SN9,10.77.0,5",
        b"SN9,/dev/ttyUSB0,5",
        b"SN 9,10.77.0.9,5",
        b"SN9\x00,10.77.0.9,5",
        b"SN9,10.77.0.9,5" + b"9" * 300,  # longer than one read: cut to 256 bytes
        b"",
    ],
)
def test_bad_reply_is_skipped_with_a_warning(comm_log, bad):
    result, _ = scan_with([bad, GOOD])
    assert result.RetCode is RetCode.OK
    assert result.RetData == ["SN200,10.77.0.2,5"]
    warnings = comm_messages(comm_log, logging.WARNING)
    assert len(warnings) == 1 and warnings[0].startswith(f"[{FIRST_IP}] Skipped a")


@pytest.mark.netns
def test_line_ends_and_blanks_around_fields_are_kept_as_received():
    # The service's reader trims them; the scanner keeps the answer as it came.
    result, _ = scan_with([b"SN9,10.77.0.9,5\r\n", b" SN8 , 10.77.0.8 ,7,DFU\r\n"])
    assert result.RetCode is RetCode.OK
    assert result.RetData == ["SN9,10.77.0.9,5\r\n", " SN8 , 10.77.0.8 ,7,DFU\r\n"]


@pytest.mark.netns
def test_reply_padding_and_exact_length():
    # 256 bytes exactly: the longest reply taken whole; NULs at the end go.
    sn = "S" * (256 - len(",10.77.0.2,5") - 4)
    full = f"{sn},10.77.0.2,5".encode() + b"\0" * 4
    assert len(full) == 256
    result, _ = scan_with([full, instrument_reply("SN1", "10.77.0.2", 12, dfu=True, pad=40)])
    assert result.RetData == [f"{sn},10.77.0.2,5", "SN1,10.77.0.2,12,DFU"]


@pytest.mark.netns
@pytest.mark.parametrize("mode, last", [(ScanMode.SCAN_NORMAL, 19), (ScanMode.SCAN_FAST, 4)])
def test_silence_logs_first_and_last_slice(comm_log, mode, last):
    scanner = _LANScanner()
    result = scanner.scan(mode)
    assert result.RetCode is RetCode.OK and result.RetData == [] and result.RetMsg is None
    msgs = comm_messages(comm_log)
    assert msgs[0] == "Scan LAN"
    timeouts = [m for m in msgs if "UDP Timeout" in m]
    assert timeouts == [f"[{FIRST_IP}] UDP Timeout at the count:  0", f"[{FIRST_IP}] UDP Timeout at the count: {last:2d}"]
    assert msgs[-1] == f"[{FIRST_IP}] Found nothing"


@pytest.mark.netns
def test_reply_in_first_slice_only(comm_log):
    result, _ = scan_with([GOOD])
    assert result.RetData == ["SN200,10.77.0.2,5"]
    msgs = comm_messages(comm_log)
    assert f"[{FIRST_IP}] Recv info from: {FIRST_IP}" in msgs
    assert [m for m in msgs if "UDP Timeout" in m] == [f"[{FIRST_IP}] UDP Timeout at the count:  4"]
    assert f"[{FIRST_IP}] Found nothing" not in msgs


@pytest.mark.netns
def test_next_scan_starts_empty():
    scanner = _LANScanner()
    with DiscoveryResponder([GOOD]):
        assert scanner.scan(ScanMode.SCAN_FAST).RetData == ["SN200,10.77.0.2,5"]
    result = scanner.scan(ScanMode.SCAN_FAST)
    assert result.RetData == [] and scanner._recv_queue == []


@pytest.mark.netns
def test_skip_mode_sends_nothing():
    scanner = _LANScanner()
    with DiscoveryResponder([GOOD]) as responder:
        result = scanner.scan(ScanMode.SCAN_COMM_SKIP)
    assert result.RetCode is RetCode.OK and result.RetData == []
    assert responder.queries == []


@pytest.mark.netns
def test_interfaces_up_down_up(extra_links, comm_log):
    # A up, B down, C up: ports 7025 and 7027; B is counted but not used.
    extra_links("ovt2", "10.78.0.1", up=False)
    extra_links("ovt4", "10.79.0.1", up=True)
    scanner = _LANScanner()
    assert scanner._LANScanner__getNICs() == {FIRST_IP: True, "10.78.0.1": False, "10.79.0.1": True}
    assert "[DOWN] " in "\n".join(comm_messages(comm_log, logging.DEBUG))

    # The same instrument answers on both up interfaces: two entries. The
    # responder answers only once both have asked, so the interfaces must be
    # listening at the same time.
    with DiscoveryResponder([GOOD], hold_until_senders=2) as responder:
        result = scanner.scan(ScanMode.SCAN_NORMAL)
    assert sorted(responder.senders()) == [(FIRST_IP, 7025), ("10.79.0.1", 7027)]
    assert result.RetCode is RetCode.OK and result.RetMsg is None
    assert result.RetData == ["SN200,10.77.0.2,5"] * 2

    # Nothing found: the down address is named.
    result = scanner.scan(ScanMode.SCAN_FAST)
    assert (result.RetCode, result.RetData, result.RetMsg) == (RetCode.OK, [], "Down interfaces: ['10.78.0.1']")


@pytest.mark.netns
def test_bind_failure_on_a_real_interface():
    # Another socket holds the first address's port without sharing it.
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind((FIRST_IP, 7025))
    try:
        with DiscoveryResponder([GOOD]) as responder:
            result = _LANScanner().scan(ScanMode.SCAN_FAST)
    finally:
        blocker.close()
    assert result.RetCode is RetCode.ERROR_SOCKET
    assert result.RetMsg == "UDP bind error with 10.77.0.1:7025, please check RJ45 cable or network settings"
    assert responder.queries == []


def fake_nics(*pairs):
    return lambda: list(pairs)


@pytest.mark.netns
def test_failed_interface_keeps_the_entries_of_the_others(comm_log):
    # The first address is not on the host: its bind fails, the second finds
    # the instrument; the error comes back with the entry.
    scanner = _LANScanner()
    scanner._setNICLister(fake_nics(("10.77.0.99", True), (FIRST_IP, True)))
    with DiscoveryResponder([GOOD]) as responder:
        result = scanner.scan(ScanMode.SCAN_FAST)
    assert responder.senders() == [(FIRST_IP, 7026)]
    assert result.RetCode is RetCode.ERROR_SOCKET
    assert result.RetMsg == "UDP bind error with 10.77.0.99:7025, please check RJ45 cable or network settings"
    assert result.RetData == ["SN200,10.77.0.2,5"] == scanner._recv_queue
    errors = comm_messages(comm_log, logging.ERROR)
    assert len(errors) == 1 and errors[0].startswith("UDP bind error with 10.77.0.99:7025")
    assert "[10.77.0.99] Found nothing" not in comm_messages(comm_log)


@pytest.mark.parametrize(
    "nics, expected",
    [
        ([], {}),
        # Skipped wherever the text appears, not only at the start.
        (
            [("127.0.0.1", True), ("169.254.3.4", True), ("10.169.254.1", True), ("127.0.0.12", True),
             ("10.77.1.1", True)],
            {"10.77.1.1": True},
        ),
        # An address listed twice keeps its place and the later state.
        ([("10.77.1.1", True), ("10.77.2.1", False), ("10.77.1.1", False)], {"10.77.1.1": False, "10.77.2.1": False}),
        # An interface without a known state is treated as down.
        ([("10.77.1.1", None)], {"10.77.1.1": False}),
    ],
)
def test_interface_map(nics, expected):
    scanner = _LANScanner()
    scanner._setNICLister(fake_nics(*nics))
    got = scanner._LANScanner__getNICs()
    assert got == expected and list(got) == list(expected)


@pytest.mark.netns
@pytest.mark.parametrize(
    "nics, message",
    [
        ([], None),
        ([("127.0.0.1", True)], None),
        ([("10.77.1.1", False), ("10.77.2.1", None)], "Down interfaces: ['10.77.1.1', '10.77.2.1']"),
    ],
)
def test_no_interface_to_scan(nics, message):
    # No up address: no task runs, so nothing is sent anywhere.
    scanner = _LANScanner()
    scanner._setNICLister(fake_nics(*nics))
    result = scanner.scan()
    assert (result.RetCode, result.RetData, result.RetMsg) == (RetCode.OK, [], message)


@pytest.mark.netns
@pytest.mark.parametrize(
    "bind_ip, port, message",
    [
        ("10.77.0.99", 7040, "UDP bind error with 10.77.0.99:7040, please check RJ45 cable or network settings"),
        ("not-an-address", 7041, "UDP bind error with not-an-address:7041, please check RJ45 cable or network settings"),
    ],
)
def test_worker_bind_errors(comm_log, bind_ip, port, message):
    scanner = _LANScanner()
    result = scanner._LANScanner__UdpScanning(bind_ip, port, 5)
    assert (result.RetCode, result.RetMsg, result.RetData) == (RetCode.ERROR_SOCKET, message, None)
    assert "Found nothing" not in "\n".join(comm_messages(comm_log))


@pytest.mark.netns
def test_worker_with_no_slices(comm_log):
    scanner = _LANScanner()
    with DiscoveryResponder([GOOD]) as responder:
        result = scanner._LANScanner__UdpScanning(FIRST_IP, 7042, 0)
        # The query still goes out, but nothing is read.
        assert responder.wait_for_queries(1) == [(QUERY, (FIRST_IP, 7042))]
    assert (result.RetCode, result.RetData) == (RetCode.OK, None)
    assert comm_messages(comm_log) == [f"[{FIRST_IP}] Found nothing"]
    assert scanner._recv_queue == []


@pytest.mark.netns
def test_scan_lets_other_python_threads_run():
    # While a scan waits in its window, other Python threads keep running.
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    t = threading.Thread(target=tick)
    t.start()
    try:
        result, _ = scan_with([GOOD])
    finally:
        stop.set()
        t.join()
    assert result.RetData == ["SN200,10.77.0.2,5"]
    assert len(ticks) > 5
