"""The plain Python socket loop every benchmark of LAN exchanges is measured
against: a socket opened once and kept open, each line sent and its reply
received before the next, and each reply acknowledged at once (TCP_QUICKACK
set again after every receive) as a script must to keep its line in step,
like the package's LAN client does. The same loop without that
acknowledgement is timed beside it and printed, with no goal: what it saves
is the acknowledgement's price (one setsockopt and one ACK segment a reply).
Each loop has a connection of its own, so neither inherits the other's
acknowledgement mode.
"""

import socket

from timing import Comparison, interleaved_rounds, report

QUICKACK = getattr(socket, "TCP_QUICKACK", None)

# (key, what the reference is called in the output); the goals are on the first.
LOOPS = (("acking", "each reply acknowledged at once"),
         ("plain", "without the per-reply acknowledgement (no goal)"))


def connect(host, port, timeout=2.0):
    """A socket as a careful script opens one: no delay, and a time-out on
    every receive (None: a plain blocking socket)."""
    s = socket.create_connection((host, port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(timeout)
    return s


def acknowledge(sock):
    """Acknowledges what was received at once; the kernel leaves the quick
    mode by itself, so a script asks again after every receive."""
    if QUICKACK is not None:
        sock.setsockopt(socket.IPPROTO_TCP, QUICKACK, 1)


def line_ok(reply):
    """A reply that is a text line."""
    return reply.endswith(b"\r\n")


def round_trips(sock, wire, reply_ok, ack, repeat=1):
    """A block: `repeat` times, every line of `wire` (bytes) sent and its
    reply received (one receive, one reply), acknowledged at once when `ack`,
    and checked with reply_ok(reply)."""
    if ack and QUICKACK is not None:
        def run():
            for _ in range(repeat):
                for line in wire:
                    sock.sendall(line)
                    reply = sock.recv(4096)
                    sock.setsockopt(socket.IPPROTO_TCP, QUICKACK, 1)
                    if not reply_ok(reply):
                        raise RuntimeError(f"raw reply {reply[:40]!r} to {line[:40]!r}")
    else:
        def run():
            for _ in range(repeat):
                for line in wire:
                    sock.sendall(line)
                    reply = sock.recv(4096)
                    if not reply_ok(reply):
                        raise RuntimeError(f"raw reply {reply[:40]!r} to {line[:40]!r}")
    return run


class PlainLoops:
    """The two loops' sockets to one server, opened once and kept open; a
    context manager that closes them."""

    def __init__(self, host, port, timeout=2.0):
        self.socks = {}
        try:
            for key, _ in LOOPS:
                self.socks[key] = connect(host, port, timeout)
        except BaseException:
            self.close()
            raise

    def loops(self, wire, reply_ok, repeat=1):
        """{key: block} of round_trips of `wire` on each loop's socket."""
        return {key: round_trips(s, wire, reply_ok, key == "acking", repeat) for key, s in self.socks.items()}

    def close(self):
        for s in self.socks.values():
            s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def against_loops(title, measured_name, measured, references, per_block, goals, what, rounds=31, exchanges=None):
    """Times measured() against each of the blocks of `references` ({key:
    block} as PlainLoops.loops gives, or blocks of them with more work) in
    rounds whose order rotates (timing.interleaved_rounds), and reports them
    (report_loops). Returns (every goal met, {key: Comparison}, the times of
    every block by key, the measured side's under "measured")."""
    times = interleaved_rounds({"measured": measured, **references}, rounds)
    met, results = report_loops(title, measured_name, times, per_block, goals, what, exchanges)
    return met, results, times


def report_loops(title, measured_name, times, per_block, goals, what, exchanges=None, measured="measured",
                 price=True):
    """Reports the blocks times[measured] against each loop's (times[key],
    the same rounds), the goals ({"wall": ..., "cpu": ...}) judged against
    the acknowledging loop, then the acknowledgement's price in the plain
    loop (`exchanges`: round trips a block, per_block when not given).
    Returns (every goal met, {key: Comparison})."""
    results = {key: Comparison(times[measured], times[key], per_block) for key, _ in LOOPS}
    met = report(title, results["acking"], measured_name, f"{what}, {LOOPS[0][1]}", goals)
    report(title, results["plain"], measured_name, f"{what}, {LOOPS[1][1]}", {})
    if price:
        print_price(times["acking"], times["plain"], exchanges or per_block)
    return met, results


def print_price(acking, plain, exchanges):
    """The acknowledgement's price: the acknowledging loop's blocks against
    the plain loop's (the same rounds), as a ratio and a round trip's extra."""
    price = Comparison(acking, plain, exchanges)
    print(f"  the acknowledgement's price in the plain loop: wall {price.ratio('wall'):.3f}x "
          f"({price.difference('wall'):+.2f} us a round trip), client CPU {price.ratio('cpu'):.3f}x "
          f"({price.difference('cpu'):+.2f} us a round trip)")
