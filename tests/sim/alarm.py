"""A SIGALRM to this process after a while, for tests of a call that a
signal handler stops or lets go on; the run's own use of the signal (a time
limit may use it) is given back afterwards."""

import contextlib
import signal


class Stopped(Exception):
    """What the alarm's default handler raises."""


def _stop(*_):
    raise Stopped()


@contextlib.contextmanager
def alarm_after(seconds, handler=_stop):
    """SIGALRM after `seconds`, handled by `handler` (by default, one that
    raises Stopped); the alarm is off again when the block ends."""
    before = signal.signal(signal.SIGALRM, handler)
    limit = signal.getitimer(signal.ITIMER_REAL)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, before)
        signal.setitimer(signal.ITIMER_REAL, *limit)
