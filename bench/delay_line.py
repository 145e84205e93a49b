"""A delay line between two network namespaces, for a kernel without netem:
two TUN devices whose every IP packet, each direction, is written to the
other device a fixed delay after it was read, in the order read. Every
packet is delayed (data and acknowledgements alike), as on a link whose
length is the delay; nothing is dropped or reordered.

Run as a program: `delay_line.py NAME_A NAME_B DELAY_US`. It makes the two
devices in the network namespace it runs in and prints "ready"; the caller
then moves them where it wants them and gives them addresses. A line
"DELAY_US" on standard input changes the delay (answered "delay <us>");
the program ends when its standard input closes.
"""

import collections
import ctypes
import fcntl
import os
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
PR_SET_TIMERSLACK = 29


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def precise_timers():
    """The kernel may otherwise wake a sleep up to 50 us late to gather
    wake-ups: half the shortest delay timed that is not zero (0.1 ms)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def run(name_a, name_b, delay):
    fds = (open_tun(name_a), open_tun(name_b))
    peer = {fds[0]: fds[1], fds[1]: fds[0]}
    stdin = sys.stdin.fileno()
    # (time due, device to write, packet); the delay is one for all, so each
    # direction's queue is in due order.
    queues = {fd: collections.deque() for fd in fds}
    precise_timers()
    print("ready", flush=True)
    while True:
        now = time.monotonic()
        for q in queues.values():
            while q and q[0][0] <= now:
                _, out, packet = q.popleft()
                try:
                    os.write(out, packet)
                except OSError:  # a device not up yet, or gone: the packet is lost, as on a wire
                    pass
        due = [q[0][0] for q in queues.values() if q]
        timeout = max(0.0, min(due) - time.monotonic()) if due else None
        ready, _, _ = select.select([*fds, stdin], [], [], timeout)
        now = time.monotonic()
        for fd in ready:
            if fd == stdin:
                line = sys.stdin.readline()
                if not line:
                    return
                delay = float(line) / 1e6
                print(f"delay {line.strip()}", flush=True)
                continue
            while True:
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                queues[fd].append((now + delay, peer[fd], packet))


if __name__ == "__main__":
    # Its devices belong in the benchmarks' namespace alone.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from tests.conftest import in_test_netns

    if not in_test_netns():
        sys.exit("delay_line: run it inside the benchmarks' network namespace (./scripts/in-test-netns.sh)")
    run(sys.argv[1], sys.argv[2], float(sys.argv[3]) / 1e6)
