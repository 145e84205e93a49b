"""Command round trips through _TCPConn.sendCmd against a raw Python socket
exchange with the same simulated instrument, measured in the same run.

Prints commands per second for both and the wall-time ratio (goal: within
1.25x of the raw socket). The simulator takes an ephemeral loopback port so
the benchmark can run outside the test network namespace.
"""

import pathlib
import socket
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from orvanta.VYXCommService import _TCPConn  # noqa: E402
from orvanta.VYXUtils import _RspType as RspType  # noqa: E402
from sim.tcp_instrument import TcpInstrument  # noqa: E402

COMMANDS = 2000
ROUNDS = 5
LINE = "STAT:OPER?\r\n"


def raw_socket(sim):
    s = socket.create_connection((sim.host, sim.port), timeout=3)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    data = LINE.encode()
    start = time.perf_counter()
    for _ in range(COMMANDS):
        s.sendall(data)
        if not s.recv(1024):
            raise RuntimeError("instrument closed the connection")
    elapsed = time.perf_counter() - start
    s.close()
    return elapsed


def orvanta_conn(sim):
    conn = _TCPConn(sim.host, sim.port)
    if not conn.initConnection():
        raise RuntimeError("could not connect to the simulator")
    start = time.perf_counter()
    for _ in range(COMMANDS):
        ret = conn.sendCmd(LINE, RspType.RSP_INT)
        if ret.RetData != 42:
            raise RuntimeError(f"unexpected reply: {ret}")
    elapsed = time.perf_counter() - start
    conn.closeConnection()
    return elapsed


def main():
    with TcpInstrument(host="127.0.0.1", port=0, table={"STAT:OPER?": b"\x2a"}) as sim:
        raw, ours = float("inf"), float("inf")
        for _ in range(ROUNDS):  # interleaved, best of each
            raw = min(raw, raw_socket(sim))
            ours = min(ours, orvanta_conn(sim))
    print(f"raw socket: {COMMANDS / raw:,.0f} commands/s ({1e6 * raw / COMMANDS:.1f} us each)")
    print(f"_TCPConn.sendCmd: {COMMANDS / ours:,.0f} commands/s ({1e6 * ours / COMMANDS:.1f} us each)")
    print(f"tcp_roundtrip ratio: {ours / raw:.2f}x (goal <= 1.25x)")


if __name__ == "__main__":
    main()
