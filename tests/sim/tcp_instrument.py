"""A simulated LAN instrument: a threaded TCP line server.

It listens on a chosen loopback address (port 5025 by default, any port on
request), splits what it receives into lines, parses each line with the
shared command-line rule and answers from a table or a handler. Every line
it receives is recorded, so tests can assert the exact traffic.

Faults are queued with `inject()` and each one applies to the next command:

    SILENCE   no answer
    DROP      close the connection instead of answering
    DROP_MID  send the first half of the answer, then close the connection
    GARBAGE   answer bytes that are not valid UTF-8
    REFUSE    answer the invalid-command byte 0xFF
    ("LATE", seconds)   answer after a pause, without holding up later lines

`answer_delay` (seconds) holds every answer back that long after its line
came, in order: later lines wait their turn, so the instrument answers late
but in step. `silent = True` makes every command a SILENCE; `close_on` is a
set of commands (as parsed) that the instrument never takes: each time one
comes, the connection is closed instead of answering, until the command is
removed; `refuse_connections()` stops listening, so every new connection (a
reconnect) is refused.

Without a host, a simulator takes the next loopback address whose port no
one else holds (another program, or a simulator of another run): a taken
address is skipped, not fought over.

Later instruments subclass `TcpInstrument` (override `answer`) or pass a table.
"""

import collections
import errno
import itertools
import os
import selectors
import socket
import threading
import time

from sim.command_line import parse_command_line

PORT = 5025
INVALID = b"\xff"

SILENCE = "silence"
DROP = "drop"
DROP_MID = "drop_mid"
GARBAGE = "garbage"
REFUSE = "refuse"
LATE = "late"

# How many taken addresses are skipped before giving up: a listener on the
# wildcard address holds the port on every loopback address at once.
MAX_SKIPPED = 64


def loopback_addresses():
    """The loopback addresses simulators take, in the order they take them."""
    for n in itertools.count(2):
        yield f"127.0.{n // 250}.{n % 250 + 2}"


_addresses = loopback_addresses()


def _listen(host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, port))
        listener.listen(8)
    except BaseException:
        listener.close()
        raise
    return listener


def _listen_on_a_free_address(port):
    """A listening socket on the next loopback address not used before whose
    `port` is free; addresses whose port is taken are skipped."""
    taken = []
    for host in itertools.islice(_addresses, MAX_SKIPPED + 1):
        try:
            return _listen(host, port)
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            taken.append(host)
    raise OSError(errno.EADDRINUSE, f"port {port} is taken on every loopback address tried: {', '.join(taken)}")


def next_loopback_address(port=PORT):
    """A loopback address no other simulator of this test run has used, and
    where nothing holds `port` now."""
    listener = _listen_on_a_free_address(port)
    host = listener.getsockname()[0]
    listener.close()
    return host


class TcpInstrument:
    # Every connection in one thread (see serve_as_program) instead of a
    # thread a connection.
    one_thread = False

    def __init__(self, host=None, port=PORT, table=None, handler=None, unknown=INVALID):
        """`table` maps a command text to its answer: bytes, text, a list of
        byte pieces sent a moment apart, a callable taking the parsed line and
        returning one of these, or None for no answer.
        `handler`, when given, is asked first (same signature); returning
        NotImplemented falls back to the table."""
        self.table = dict(table or {})
        self.handler = handler
        self.unknown = unknown
        self.silent = False
        self.answer_delay = 0
        self.close_on = set()
        self.received = []  # every line, as text, line ending removed
        self.received_bytes = []  # the same lines as the bytes that came
        self.connections = 0  # connections accepted so far
        self.disconnects = 0  # connections ended, by either side
        self.late_sent = False
        self._faults = []
        self._lock = threading.Condition()
        self._clients = []
        self._threads = []
        self._stopping = False
        # The listener found free is the one kept: no other program can
        # take the address between the check and the bind.
        self._listener = _listen(host, port) if host else _listen_on_a_free_address(port)
        bound_host, self.port = self._listener.getsockname()
        self.host = host or bound_host
        self._start(self._select_loop if self.one_thread else self._accept_loop)

    # ---- what tests use -------------------------------------------------

    def inject(self, *faults):
        with self._lock:
            self._faults.extend(faults)

    def lines(self):
        with self._lock:
            return list(self.received)

    def exchange(self, text):
        """Records and answers one line (line ending removed) as if it had
        come over the LAN, but without a connection: for a web host standing
        in front of the instrument. Faults are the connection's and do not
        apply. Returns the answer as bytes, or None for no answer."""
        with self._lock:
            self.received.append(text)
            self.received_bytes.append(text.encode("utf-8"))
            self._lock.notify_all()
        reply = self.answer(parse_command_line(text, self.table.keys()))
        return reply.encode("utf-8") if isinstance(reply, str) else reply

    def wait_for_lines(self, count, timeout=10):
        """Blocks until `count` lines have arrived; returns them."""
        with self._lock:
            if not self._lock.wait_for(lambda: len(self.received) >= count, timeout):
                raise AssertionError(f"expected {count} lines, got {self.received}")
            return list(self.received)

    def wait_for_connections(self, count, timeout=10):
        with self._lock:
            if not self._lock.wait_for(lambda: self.connections >= count, timeout):
                raise AssertionError(f"expected {count} connections, got {self.connections}")

    def wait_for_disconnects(self, count, timeout=10):
        with self._lock:
            if not self._lock.wait_for(lambda: self.disconnects >= count, timeout):
                raise AssertionError(f"expected {count} ended connections, got {self.disconnects}")

    def refuse_connections(self):
        """Stop listening: from now on every connect is refused."""
        # shutdown() wakes the accept() in progress; close() alone would
        # leave the socket listening until that accept returns.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def drop_clients(self):
        """Close every open connection from the instrument's side."""
        with self._lock:
            clients = list(self._clients)
        for c in clients:
            self._end(c)

    def close(self):
        self._stopping = True
        self.refuse_connections()
        self.drop_clients()
        for t in self._threads:
            t.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- answering --------------------------------------------------------

    def answer(self, line):
        """The answer to one parsed line: bytes, text or None."""
        if self.handler is not None:
            reply = self.handler(line)
            if reply is not NotImplemented:
                return reply
        if line.command in self.table:
            reply = self.table[line.command]
            return reply(line) if callable(reply) else reply
        return self.unknown

    # ---- server internals ---------------------------------------------------

    def _start(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(t)
        t.start()

    def _accept_loop(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self._clients.append(client)
                self.connections += 1
                self._lock.notify_all()
            self._start(self._serve, client)

    def _select_loop(self):
        """Accepts and serves every connection in this one thread, a request
        at a time, until the instrument is closed."""
        sel = selectors.DefaultSelector()
        # Kept by number: a closed socket has none to look up.
        listening = self._listener.fileno()
        sel.register(listening, selectors.EVENT_READ)
        pending = {}
        while not self._stopping:
            # A listener closed meanwhile leaves the selector without a word;
            # a short wait notices that and a close.
            for key, _ in sel.select(timeout=0.2):
                if key.fd == listening:
                    try:
                        client, _ = self._listener.accept()
                    except OSError:
                        sel.unregister(listening)  # no longer listening
                        listening = None
                        continue
                    with self._lock:
                        self._clients.append(client)
                        self.connections += 1
                        self._lock.notify_all()
                    if client.fileno() in sel.get_map():
                        # Its number was a connection closed from another thread.
                        pending.pop(sel.unregister(client.fileno()).data, None)
                    sel.register(client.fileno(), selectors.EVENT_READ, client)
                    pending[client] = b""
                    continue
                sock = key.data
                try:
                    data = sock.recv(self._recv_size)
                except OSError:
                    data = b""
                left = self._answer(sock, pending[sock] + data) if data else None
                if left is None:
                    sel.unregister(key.fd)
                    del pending[sock]
                    self._end(sock)
                else:
                    pending[sock] = left
        sel.close()

    _recv_size = 4096

    def _serve(self, client):
        pending = b""
        while True:
            try:
                data = client.recv(self._recv_size)
            except OSError:
                self._end(client)
                return
            if not data:
                self._end(client)
                return
            pending = self._answer(client, pending + data)
            if pending is None:
                return

    def _answer(self, client, pending):
        """Answers every whole request at the front of `pending`: what is left
        of it, or None once the connection was closed."""
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            if not self._handle(client, raw):
                return None
        return pending

    def _handle(self, client, raw):
        """Answers one line; False when the connection was closed."""
        text = raw.decode("utf-8", "replace").rstrip("\r")
        line = parse_command_line(text, self.table.keys())
        with self._lock:
            self.received.append(text)
            self.received_bytes.append(raw)
            closing = line.command in self.close_on
            if closing:
                fault = None
            else:
                fault = self._faults.pop(0) if self._faults else (SILENCE if self.silent else None)
            self._lock.notify_all()
        if closing:
            # Never taken: the command leaves no trace in the instrument's state.
            self._end(client)
            return False
        reply = self.answer(line)
        if isinstance(reply, str):
            reply = reply.encode("utf-8")
        kind, arg = (fault if isinstance(fault, tuple) else (fault, None))
        if kind == SILENCE or reply is None and kind is None:
            return True
        if self.answer_delay:
            time.sleep(self.answer_delay)
        if kind == DROP:
            self._end(client)
            return False
        if kind == DROP_MID:
            reply = reply if isinstance(reply, bytes) and reply else b"partial answer"
            _send(client, reply[: max(1, len(reply) // 2)])
            self._end(client)
            return False
        if kind == GARBAGE:
            reply = b"\xc3\x28\xa0\xa1garbage"
        elif kind == REFUSE:
            reply = INVALID
        elif kind == LATE:
            self._start(self._answer_late, client, reply, arg)
            return True
        if isinstance(reply, list):
            # An answer in several pieces, a short pause apart.
            for i, piece in enumerate(reply):
                if i:
                    time.sleep(0.02)
                _send(client, piece)
            return True
        _send(client, reply)
        return True

    def _end(self, client):
        with self._lock:
            if client.fileno() < 0:
                return
            _close(client)
            self.disconnects += 1
            if client in self._clients:
                self._clients.remove(client)
            self._lock.notify_all()

    def _answer_late(self, client, reply, delay):
        time.sleep(delay)
        _send(client, reply)
        with self._lock:
            self.late_sent = True
            self._lock.notify_all()

    def wait_late_sent(self, timeout=10):
        with self._lock:
            if not self._lock.wait_for(lambda: self.late_sent, timeout):
                raise AssertionError("the late answer was never sent")


def _send(client, data):
    try:
        client.sendall(data)
    except OSError:
        pass


def _close(client):
    try:
        client.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    client.close()


def connect(sim, timeout=None):
    """An open _TCPConn to the simulator `sim` (with `timeout` set first)."""
    from orvanta.VYXCommService import _TCPConn

    before = sim.connections
    conn = _TCPConn(sim.host, sim.port)
    if timeout is not None:
        conn.setConnTimeout(timeout)
    if conn.initConnection() is not True:
        raise AssertionError(f"could not connect to the simulator at {sim.host}:{sim.port}")
    # The kernel completes a connection before the simulator accepts it; wait,
    # so that what the test does to the simulator's clients reaches this one.
    sim.wait_for_connections(before + 1)
    return conn


def serve_as_program(make, cpu=None):
    """Runs the simulator that `make()` builds as a program, for a benchmark
    that keeps it out of its own process: on processor `cpu` when one is
    given, keeping only the last thousand lines received (a long run would
    otherwise grow without end), its port as the first output line, until
    the process is ended.
    One thread serves every connection: a benchmark that times a device
    against a raw socket to the same simulator then has both answered by the
    same thread, wherever the scheduler puts it (with a thread a connection,
    an unpinned run measures where each of the two threads landed)."""
    if cpu is not None and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {cpu})
    TcpInstrument.one_thread = True
    sim = make()
    sim.received = collections.deque(maxlen=1000)
    sim.received_bytes = collections.deque(maxlen=1000)
    print(sim.port, flush=True)
    threading.Event().wait()
