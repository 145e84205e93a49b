"""Ctrl-C in a child process that signals itself, for the tests of a call a
SIGINT cuts short:

    sent = ctrl_c_after(0.3)
    try:
        repeat_until(time.monotonic() + 20, call)
    except KeyboardInterrupt:
        late = time.monotonic() - sent[0]
"""

import os
import signal
import threading
import time


# A signal handled at the backward jump of a `while` loop is raised outside
# the loop's enclosing try on CPython 3.13.0 (the jump is left out of the
# try's handler range), so a loop that a signal is meant to end runs in a
# function of its own: what it raises reaches the caller's try at the call.
def repeat_until(end, step):
    """Calls step() over and over until time.monotonic() reaches `end`."""
    while time.monotonic() < end:
        step()


def ctrl_c_after(seconds):
    """Sends this process SIGINT `seconds` from now, from a timer thread.
    Returns the list the time.monotonic() of the sending goes to, taken just
    before it."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(seconds, send).start()
    return sent


class Stop(Exception):
    """What a script's own SIGTERM handler raises to stop a call."""


def stop_on_sigterm():
    """SIGTERM raises Stop("from the handler"), and SIGINT is Python's own
    KeyboardInterrupt whatever the parent left (a shell ignores SIGINT in the
    jobs it starts in the background)."""

    def stop(signum, frame):
        raise Stop("from the handler")

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, signal.default_int_handler)


def outcome_of(call):
    """How call() ended, in a word and its detail: the result it answered,
    or the stop it raised."""
    try:
        got = call()
        return f"answered {got.RetCode.name} {got.RetMsg!r}"
    except Stop as e:
        return f"Stop {e}"
    except SystemExit as e:
        return f"SystemExit {e.code}"
    except KeyboardInterrupt:
        return "KeyboardInterrupt"
