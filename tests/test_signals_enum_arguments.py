"""A Ctrl-C that comes while a binding reads an enumeration argument (the
enum module's `value` property of a member) reaches the caller as
KeyboardInterrupt: it is never thrown through a frame that may not throw
(which aborted the process), and never dropped. A member of a bound
enumeration is read without running its Python code at all; only what needs
the enumeration's own code runs it, guarded.

One operation of each family that takes an enumeration (the rows of
test_enum_arguments.py), and the service's steer, alone and under a storm of
timer signals, in a process of its own."""

import ast
import os
import signal
import textwrap

import pytest

from sim.child import run_python, said
from orvanta.VYXPublic import POLARIZATION
from test_enum_arguments import FAMILIES, OPERATIONS

pytestmark = pytest.mark.timeout(300)


def ctrl_c():
    os.kill(os.getpid(), signal.SIGINT)


class ValueReadSendsCtrlC:
    """The enum module's `value` property, sending SIGINT as it is read, and
    counting the reads."""

    def __init__(self):
        self.reads = 0

    def __get__(self, member, cls=None):
        if member is None:
            return self
        self.reads += 1
        ctrl_c()
        return member._value_


@pytest.fixture
def value_read_sends_ctrl_c():
    patched = []

    def patch(cls):
        reading = ValueReadSendsCtrlC()
        type.__setattr__(cls, "value", reading)
        patched.append(cls)
        return reading

    yield patch
    for cls in patched:
        type.__delattr__(cls, "value")


def interrupted(call):
    """'interrupted' or 'returned': what the call came to. Any other
    exception fails the test."""
    try:
        call()
    except KeyboardInterrupt:
        return "interrupted"
    return "returned"


IDS = [f"{o[0]}.{o[1]}" for o in OPERATIONS]


@pytest.mark.parametrize("family, name, call, cls, number, none", OPERATIONS, ids=IDS)
def test_a_ctrl_c_while_a_members_value_is_read_is_the_callers(request, value_read_sends_ctrl_c, family, name, call,
                                                              cls, number, none):
    d, _ = FAMILIES[family](request)
    member = cls(number)
    reading = value_read_sends_ctrl_c(cls)
    got = interrupted(lambda: call(d, member))
    # Read without the member's Python code, or interrupted by what that code did.
    assert (reading.reads, got) == (0, "returned") or (reading.reads > 0 and got == "interrupted"), (reading.reads, got)
    # Nothing was kept for a later call: it comes to the same.
    assert interrupted(lambda: call(d, member)) == got


# ---- the service's steer, in a process of its own ------------------------------------------

STEERING = """
import collections, os, signal, sys
from sim.steering_child import steered_service
from orvanta.VYXPublic import POLARIZATION

svc, sn = steered_service(sys.argv[1])
"""


def run_child(tmp_path, body, timeout=120):
    done = run_python(STEERING + textwrap.dedent(body), tmp_path, timeout=timeout)
    # An abort ends the child with SIGABRT, before it reports.
    assert done.returncode == 0, done.stderr[-2000:]
    return said(done.stdout)


def test_a_ctrl_c_while_the_steers_polarisation_is_read_is_the_callers(tmp_path):
    report = run_child(tmp_path, """
        class Reading:
            reads = 0
            def __get__(self, member, cls=None):
                if member is None:
                    return self
                Reading.reads += 1
                os.kill(os.getpid(), signal.SIGINT)
                return member._value_
        type.__setattr__(POLARIZATION, "value", Reading())
        for polar in (None, POLARIZATION.DUAL, POLARIZATION.VERTICAL):
            args = (sn, -6, 30, 0) if polar is None else (sn, -6, 30, 0, polar)
            try:
                got = svc.setBeamAngle(*args).RetCode.name
            except KeyboardInterrupt:
                got = "interrupted"
            ok = got == "OK" and Reading.reads == 0 or got == "interrupted" and Reading.reads > 0
            print(repr(polar), "as expected" if ok else f"{got} after {Reading.reads} reads")
            Reading.reads = 0
    """)
    assert report == {"None": "as expected", repr(POLARIZATION.DUAL): "as expected",
                      repr(POLARIZATION.VERTICAL): "as expected"}


STEERS = 10_000


def test_steers_under_a_storm_of_interrupting_signals_return_or_raise_keyboard_interrupt(tmp_path):
    # A timer signal every 0.3 ms whose handler raises KeyboardInterrupt
    # while a steer runs: each steer returns or raises it, none aborts.
    report = run_child(tmp_path, f"""
        armed = [False]

        def handler(signum, frame):
            if armed[0]:
                raise KeyboardInterrupt

        def steer():
            try:
                armed[0] = True
                got = svc.setBeamAngle(sn, -6, 30, 0).RetCode.name
                armed[0] = False
                return got
            except KeyboardInterrupt:
                armed[0] = False
                return "interrupted"

        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.0003, 0.0003)
        outcomes = collections.Counter(steer() for _ in range({STEERS}))
        signal.setitimer(signal.ITIMER_REAL, 0)
        print("outcomes", sorted(outcomes))
        print("steers", sum(outcomes.values()))
        print("interrupted", outcomes["interrupted"])
    """, timeout=240)
    assert report["steers"] == str(STEERS)
    assert set(ast.literal_eval(report["outcomes"])) <= {"OK", "interrupted"}
    assert int(report["interrupted"]) > 0
