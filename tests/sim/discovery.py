"""UDP discovery responder: answers the LAN scan's query for simulated instruments.

It binds 0.0.0.0:5025 inside the test network namespace and answers every
query it receives, to the sender's own address and port, with one datagram per
reply: an instrument's "SN,address,dev_type" (",DFU" in firmware-update mode),
NUL-padded as instruments send it, or any raw bytes a test wants to inject
(garbage, malformed entries). Every query is recorded with its sender.
"""

import os
import socket
import threading
import time

DISCOVERY_PORT = 5025


def instrument_reply(sn, address, dev_type, dfu=False, pad=8):
    """The datagram an instrument sends back, NUL padding included."""
    text = f"{sn},{address},{dev_type}" + (",DFU" if dfu else "")
    return text.encode() + b"\0" * pad


class DiscoveryResponder:
    """Answers each query with `replies` (a list of bytes).

    `hold_until_senders`: keep every answer back until that many distinct
    senders have queried (or `hold_timeout` passes). Only scanners whose
    interfaces query at the same time get their answers in their window.
    """

    def __init__(self, replies=(), hold_until_senders=1, hold_timeout=5.0):
        if os.environ.get("ORVANTA_TEST_NETNS") != "1":
            raise RuntimeError("the discovery responder runs only inside the test network namespace")
        self.replies = list(replies)
        self.queries = []
        self._hold = hold_until_senders
        self._hold_timeout = hold_timeout
        self._pending = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("0.0.0.0", DISCOVERY_PORT))
        self._sock.settimeout(0.02)
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sock.close()

    def wait_for_queries(self, count, timeout=5.0):
        """The queries received, once there are `count` of them or `timeout` passed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self.queries) >= count:
                    break
            time.sleep(0.01)
        with self._lock:
            return list(self.queries)

    def senders(self):
        with self._lock:
            return [sender for _, sender in self.queries]

    def _answer(self, sender):
        for reply in self.replies:
            self._sock.sendto(reply, sender)

    def _run(self):
        first_query = None
        while not self._stop.is_set():
            try:
                data, sender = self._sock.recvfrom(4096)
            except socket.timeout:
                data = None
            if data is not None:
                with self._lock:
                    self.queries.append((data, sender))
                self._pending.append(sender)
                first_query = first_query or time.monotonic()
            if not self._pending:
                continue
            distinct = len(set(self._pending))
            if distinct >= self._hold or time.monotonic() - first_query > self._hold_timeout:
                for sender in self._pending:
                    self._answer(sender)
                self._pending = []
                first_query = None
