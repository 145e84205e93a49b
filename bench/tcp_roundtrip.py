"""Command round trips through _TCPConn.sendCmd against a raw Python socket
doing the same exchange with the same line server.

The exchange: send one command line, receive the one-byte reply and read it
as an integer. The server (bench/line_server.py) runs in a process of its
own; the client runs pinned to one processor and the server to another when
the system allows it (ORVANTA_BENCH_PIN=0 leaves both to the scheduler). Three references are timed, each interleaved with
_TCPConn block by block:
  - a raw socket with a time-out (socket.settimeout), as a careful script
    would use it: it waits for readiness before each send and receive;
  - a plain blocking socket without a time-out, the least a round trip can
    cost from Python;
  - a raw socket with a time-out that acknowledges each reply at once
    (TCP_QUICKACK after each receive), as _TCPConn does so that a line
    heals at the script's first pause: the same packets on the wire.
Goal, against the socket with a time-out: wall <= 1.05x and client CPU
<= 1.0x. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/tcp_roundtrip.py
"""

import socket
import sys

from line_server import pinned_server
from timing import compare, need_package, report

COMMANDS = 1000
LINE = "STAT:OPER?\r\n"
REPLY = b"\x2a"
GOALS = {"wall": 1.05, "cpu": 1.0}


def raw_exchange(host, port, timeout, ack_at_once=False):
    s = socket.create_connection((host, port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(timeout)
    data = LINE.encode()
    quickack = getattr(socket, "TCP_QUICKACK", None) if ack_at_once else None

    def block():
        for _ in range(COMMANDS):
            s.sendall(data)
            reply = s.recv(1024)
            if quickack is not None:
                s.setsockopt(socket.IPPROTO_TCP, quickack, 1)
            if int.from_bytes(reply, "big") != 42:
                raise RuntimeError("unexpected reply")

    return s, block


def orvanta_exchange(host, port):
    from orvanta.VYXCommService import _TCPConn
    from orvanta.VYXUtils import _RspType as RspType

    conn = _TCPConn(host, port)
    if not conn.initConnection():
        raise RuntimeError("could not connect to the line server")
    rsp = RspType.RSP_INT

    def block():
        for _ in range(COMMANDS):
            if conn.sendCmd(LINE, rsp).RetData != 42:
                raise RuntimeError("unexpected reply")

    return conn, block


def python_calls(block):
    """Python functions entered while block() runs (its own frame aside):
    the logging level checks, for one, would show here."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code is not block.__code__:
            seen.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        block()
    finally:
        sys.setprofile(None)
    return seen


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    server, pinned = pinned_server(REPLY)
    with server:
        print(f"client pinned: {pinned}; line server in process {server.proc.pid} on 127.0.0.1:{server.port}")
        conn, ours = orvanta_exchange(server.host, server.port)
        timed_sock, timed = raw_exchange(server.host, server.port, 3.0)
        plain_sock, plain = raw_exchange(server.host, server.port, None)
        acking_sock, acking = raw_exchange(server.host, server.port, 3.0, ack_at_once=True)
        try:
            met = report("tcp_roundtrip", compare(ours, timed, COMMANDS), "_TCPConn.sendCmd",
                         "raw socket with a time-out", GOALS)
            report("tcp_roundtrip", compare(ours, plain, COMMANDS), "_TCPConn.sendCmd",
                   "plain blocking raw socket", {})
            report("tcp_roundtrip", compare(ours, acking, COMMANDS), "_TCPConn.sendCmd",
                   "raw socket with a time-out acknowledging each reply at once", {})
            calls = python_calls(ours)
            print(f"  calls into Python during {COMMANDS} commands at the default log level: {len(calls)}"
                  + (f" ({', '.join(sorted(set(calls)))})" if calls else ""))
        finally:
            conn.closeConnection()
            timed_sock.close()
            plain_sock.close()
            acking_sock.close()
    print(f"tcp_roundtrip goal (wall <= {GOALS['wall']}x, CPU <= {GOALS['cpu']}x of the socket with a time-out): "
          f"{'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
