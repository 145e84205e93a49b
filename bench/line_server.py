"""A minimal line server for round-trip benchmarks, run in a process of its
own so that it never competes with the client for the interpreter lock.

Every line received ("...\\n") is answered with the same reply bytes; each
connection has a thread that does nothing else. Started by LineServer(),
which reads the chosen loopback port from the child's first output line.
"""

import os
import socket
import subprocess
import sys
import threading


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


def serve(reply, cpu=None):
    if cpu is not None and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {cpu})
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(conn, reply), daemon=True).start()


class LineServer:
    """The server process; a context manager that ends it on exit."""

    def __init__(self, reply, cpu=None):
        args = [sys.executable, os.path.abspath(__file__), reply.hex()]
        if cpu is not None:
            args.append(str(cpu))
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.host = "127.0.0.1"
        self.port = int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def pinned_server(reply):
    """A LineServer on the last processor this process may use and this
    process on the one before, when there are two and pinning is wanted.
    Returns the server and whether the client is pinned."""
    cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    wanted = os.environ.get("ORVANTA_BENCH_PIN", "1") != "0" and len(cpus) > 1
    server = LineServer(reply, cpu=cpus[-1] if wanted else None)
    pinned = False
    if wanted:
        try:
            os.sched_setaffinity(0, {cpus[-2]})
            pinned = True
        except OSError:
            pass
    return server, pinned


if __name__ == "__main__":
    serve(bytes.fromhex(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else None)
