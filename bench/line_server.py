"""A minimal line server for round-trip benchmarks, run in a process of its
own so that it never competes with the client for the interpreter lock.

Every line received ("...\\n") is answered with the same reply bytes; each
connection has a thread that does nothing else. Run as
`line_server.py REPLY_HEX HOST [CPU]`; started by pinned_server() on
loopback, which reads the chosen port from the child's first output line.
"""

import os
import socket
import sys
import threading

from sim_process import SimulatorProcess


def serve_connection(conn, reply):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            pending += data
            lines = pending.count(b"\n")
            if lines:
                pending = pending[pending.rindex(b"\n") + 1:]
                conn.sendall(reply * lines)


def serve(reply, host="127.0.0.1", cpu=None):
    if cpu is not None and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {cpu})
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(conn, reply), daemon=True).start()


def pinned_server(reply):
    """The server process on the last processor this process may use and this
    process on the one before, when there are two and pinning is wanted; a
    context manager that ends it on exit. Returns the server and whether the
    client is pinned."""
    server = SimulatorProcess([os.path.abspath(__file__), reply.hex(), "127.0.0.1"], pin=True)
    return server, server.pinned


if __name__ == "__main__":
    serve(bytes.fromhex(sys.argv[1]), sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else None)
