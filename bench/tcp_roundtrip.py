"""Command round trips through _TCPConn.sendCmd against a plain Python
socket loop doing the same exchange with the same line server.

The exchange: send one command line, receive the one-byte reply and read it
as an integer. The server (bench/line_server.py) runs in a process of its
own; the client runs pinned to one processor and the server to another when
the system allows it (ORVANTA_BENCH_PIN=0 leaves both to the scheduler).
Three references are timed in the same rounds (their order rotating), each
on a socket of its own opened once:
  - a raw socket with a time-out (socket.settimeout), as a careful script
    would use it, that acknowledges each reply at once (TCP_QUICKACK after
    each receive), as _TCPConn does so that a line heals at the script's
    first pause: the same packets on the wire (bench/plain_loop.py);
  - the same socket loop without that acknowledgement, and a plain blocking
    socket without a time-out or it, the least a round trip costs from
    Python: printed, no goal. The first against the acknowledging loop is
    the acknowledgement's price on loopback.
Goal, against the acknowledging socket with a time-out: wall <= 1.05x and
client CPU <= 1.0x. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/tcp_roundtrip.py
"""

import sys

from line_server import pinned_server
from plain_loop import PlainLoops, against_loops, connect, round_trips
from timing import Comparison, need_package, report

COMMANDS = 1000
LINE = "STAT:OPER?\r\n"
REPLY = b"\x2a"
GOALS = {"wall": 1.05, "cpu": 1.0}


def reply_ok(reply):
    return int.from_bytes(reply, "big") == 42


def send_cmd_block(conn, commands):
    from orvanta.VYXUtils import _RspType as RspType

    rsp = RspType.RSP_INT

    def block():
        for _ in range(commands):
            if conn.sendCmd(LINE, rsp).RetData != 42:
                raise RuntimeError("unexpected reply")

    return block


def orvanta_exchange(host, port):
    from orvanta.VYXCommService import _TCPConn

    conn = _TCPConn(host, port)
    if not conn.initConnection():
        raise RuntimeError("could not connect to the line server")
    return conn, send_cmd_block(conn, COMMANDS)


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
    wire = [LINE.encode()]
    with server, PlainLoops(server.host, server.port, 3.0) as loops:
        print(f"client pinned: {pinned}; line server in process {server.proc.pid} on 127.0.0.1:{server.port}")
        conn, ours = orvanta_exchange(server.host, server.port)
        blocking = connect(server.host, server.port, None)
        try:
            references = loops.loops(wire, reply_ok, COMMANDS)
            references["blocking"] = round_trips(blocking, wire, reply_ok, False, COMMANDS)
            met, _, times = against_loops("tcp_roundtrip", "_TCPConn.sendCmd", ours, references, COMMANDS, GOALS,
                                          "raw socket with a time-out")
            report("tcp_roundtrip", Comparison(times["measured"], times["blocking"], COMMANDS), "_TCPConn.sendCmd",
                   "plain blocking raw socket, without the per-reply acknowledgement (no goal)", {})
            calls = python_calls(ours)
            print(f"  calls into Python during {COMMANDS} commands at the default log level: {len(calls)}"
                  + (f" ({', '.join(sorted(set(calls)))})" if calls else ""))
        finally:
            conn.closeConnection()
            blocking.close()
    print(f"tcp_roundtrip goal (wall <= {GOALS['wall']}x, CPU <= {GOALS['cpu']}x of the socket with a time-out "
          f"acknowledging each reply at once): {'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
